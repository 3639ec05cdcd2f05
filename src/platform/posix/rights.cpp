#include "platform/posix/rights.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/posix/files.hpp"

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace vorla::posix {
namespace {

// The access control list, as the kernel hands it over: copied byte for
// byte, and taken away where the model has none.
constexpr std::string_view kAccessAclName = "system.posix_acl_access";
constexpr std::string_view kDefaultAclName = "system.posix_acl_default";
constexpr std::string_view kCapabilityName = "security.capability";

// What an extended attribute is to the copy.
enum class Kind : std::uint8_t {
  kAccessAcl,   // the access rights: copied, or removed, and compared
  kCapability,  // given last: a chown or a write clears it
  kLabel,       // a security module's: given where allowed, never compared
  kKernel,      // derived from the bytes by the kernel: never copied
  kPlain,       // user.*, trusted.* and the rest: copied and compared
};

Kind KindOf(std::string_view name) {
  if (name == kAccessAclName) return Kind::kAccessAcl;
  if (name == kCapabilityName) return Kind::kCapability;
  if (name == "security.ima" || name == "security.evm") return Kind::kKernel;
  // A directory's default list: no file carries one.
  if (name == kDefaultAclName) return Kind::kKernel;
  if (name.starts_with("security.")) return Kind::kLabel;
  return Kind::kPlain;
}

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};
using Attributes = std::vector<Attribute>;

bool Unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// One attribute's value; ENODATA when it went meanwhile.
int ReadValue(int fd, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
  }
}

// Every extended attribute this process may see, by name. A file system
// without them has none.
int ReadAttributes(int fd, Attributes& attributes) {
  attributes.clear();
  std::string names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return Unsupported(errno) ? 0 : errno;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    Attribute attribute{names.substr(at, end - at), {}};
    at = end == std::string::npos ? names.size() : end + 1;
    if (attribute.name.empty()) continue;
    const int failure = ReadValue(fd, attribute.name, attribute.value);
    if (failure == ENODATA) continue;
    if (failure != 0) return failure;
    attributes.push_back(std::move(attribute));
  }
  std::sort(attributes.begin(), attributes.end(),
            [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
  return 0;
}

const Attribute* Find(const Attributes& attributes, std::string_view name) {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [name](const Attribute& a) { return a.name == name; });
  return found == attributes.end() ? nullptr : &*found;
}

// Only those that are compared: the security modules' and the kernel's
// own are left out.
Attributes Compared(const Attributes& attributes) {
  Attributes kept;
  for (const Attribute& a : attributes) {
    const Kind kind = KindOf(a.name);
    if (kind != Kind::kLabel && kind != Kind::kKernel) kept.push_back(a);
  }
  return kept;
}

// An extended attribute as an error line names it.
std::string Named(const std::string& name) { return "extended attribute " + name; }

RightsCopy Failed(Fault fault, std::string attribute = {}) {
  RightsCopy copy;
  copy.outcome.fault = fault;
  copy.attribute = std::move(attribute);
  return copy;
}

RightsCopy OwnerNotKept(const struct stat& model) {
  RightsCopy copy = Failed(Fault::kOwnerNotKept);
  copy.outcome.owner = model.st_uid;
  copy.outcome.group = model.st_gid;
  return copy;
}

int Set(int fd, const Attribute& attribute) {
  return fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) ==
                 0
             ? 0
             : errno;
}

// The model's extended attributes but for its access control list and
// capability, each given; the new file's own that the model lacks taken
// away. A label is the system's where it refuses this one.
RightsCopy CopyAttributes(int to, const Attributes& wanted) {
  Attributes present;
  if (const int failure = ReadAttributes(to, present); failure != 0) {
    return Failed(FaultOf(failure, Fault::kWriteFailed));
  }
  for (const Attribute& a : present) {
    const Kind kind = KindOf(a.name);
    if ((kind == Kind::kPlain || kind == Kind::kCapability) && Find(wanted, a.name) == nullptr &&
        fremovexattr(to, a.name.c_str()) != 0 && errno != ENODATA) {
      return Failed(FaultOf(errno, Fault::kWriteFailed), Named(a.name));
    }
  }
  for (const Attribute& a : wanted) {
    const Kind kind = KindOf(a.name);
    if (kind == Kind::kLabel) (void)Set(to, a);  // the system's otherwise
    if (kind != Kind::kPlain) continue;
    if (const int failure = Set(to, a); failure != 0) {
      return Failed(FaultOf(failure, Fault::kWriteFailed), Named(a.name));
    }
  }
  return {};
}

// What the new file shows now, against the model: owner, mode, access
// control list, attributes.
RightsCopy Compare(int to, const struct stat& model, const Attributes& wanted) {
  struct stat now {};
  if (fstat(to, &now) != 0) return Failed(FaultOf(errno, Fault::kWriteFailed));
  if (now.st_uid != model.st_uid || now.st_gid != model.st_gid) return OwnerNotKept(model);
  if ((now.st_mode & 07777) != (model.st_mode & 07777)) return Failed(Fault::kRightsNotSet);
  Attributes shown;
  if (const int failure = ReadAttributes(to, shown); failure != 0) {
    return Failed(FaultOf(failure, Fault::kWriteFailed));
  }
  const Attributes want = Compared(wanted);
  const Attributes have = Compared(shown);
  const Attribute* want_acl = Find(want, kAccessAclName);
  const Attribute* have_acl = Find(have, kAccessAclName);
  if ((want_acl == nullptr) != (have_acl == nullptr) ||
      (want_acl != nullptr && !(*want_acl == *have_acl))) {
    return Failed(Fault::kRightsNotSet);
  }
  // Both sorted by name: the first in which they differ is missing, extra
  // or of other bytes.
  const auto [w, h] = std::mismatch(want.begin(), want.end(), have.begin(), have.end());
  if (w == want.end() && h == have.end()) return {};
  const bool missing = h == have.end() || (w != want.end() && w->name < h->name);
  return Failed(Fault::kFailed, Named(missing ? w->name : h->name));
}

// --- The inode flags ---------------------------------------------------------

#ifdef FS_IOC_GETFLAGS

// One inode flag: its bit, chattr's letter for it and lsattr's words.
struct Flag {
  unsigned bit;
  char letter;
  std::string_view words;
};

// The flags a copy keeps: those the owner of a regular file may set without
// any privilege. Left out: immutable and append-only (only root may set
// them, and a file that has one is never replaced), data journalling (root
// only), the flags of directories (dirsync, top of hierarchy, project
// inherit), what the file system sets itself (extents, inline data,
// encryption, verity, case folding), and DAX, which belongs to the device
// under the file rather than to the file.
constexpr Flag kOwnerFlags[] = {
    {FS_SECRM_FL, 's', "secure deletion"},  {FS_UNRM_FL, 'u', "undelete"},
    {FS_COMPR_FL, 'c', "compress"},         {FS_SYNC_FL, 'S', "synchronous updates"},
    {FS_NODUMP_FL, 'd', "no dump"},         {FS_NOATIME_FL, 'A', "no atime updates"},
    {FS_NOTAIL_FL, 't', "no tail-merging"}, {FS_NOCOW_FL, 'C', "no copy on write"},
    {FS_NOCOMP_FL, 'm', "don't compress"},
};

constexpr unsigned MaskOf(const auto& flags) {
  unsigned mask = 0;
  for (const Flag& flag : flags)
    mask |= flag.bit;
  return mask;
}
constexpr unsigned kOwnerMask = MaskOf(kOwnerFlags);
// Those that decide how the bytes are laid on the disk: given while the
// file is empty.
constexpr unsigned kStorageMask = FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL;

// A file system without flags (ENOTTY: tmpfs of old, FAT, NFS), or without
// this one (EOPNOTSUPP; EINVAL, which btrfs also gives for compression
// together with no copy on write, a pair no file of its own has).
bool UnknownFlag(int error) {
  return error == ENOTTY || error == ENOTSUP || error == EINVAL || error == ENOSYS;
}

int GetFlags(int fd, unsigned& flags) {
  int value = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) return errno;
  flags = static_cast<unsigned>(value);
  return 0;
}

int SetFlags(int fd, unsigned flags) {
  int value = static_cast<int>(flags);
  return ioctl(fd, FS_IOC_SETFLAGS, &value) == 0 ? 0 : errno;
}

// A flag as an error line names it, with the chattr that would give it:
// "flag no dump (chattr +d)", or "-d" for one to be taken off.
std::string Named(const Flag& flag, bool on) {
  std::string name = "flag ";
  name.append(flag.words).append(" (chattr ");
  name.push_back(on ? '+' : '-');
  name.push_back(flag.letter);
  return name.append(")");
}

// The flags of `to` among `mask` made those of `from`: given where the
// model has them, taken off where it has not (a directory's flags that a
// new file inherits), then read back. A flag the file system does not know
// is passed over; one it refuses is named.
RightsCopy CopyFlags(int from, int to, unsigned mask) {
  unsigned model = 0;
  if (const int failure = GetFlags(from, model); failure != 0 && !UnknownFlag(failure)) {
    return Failed(FaultOf(failure, Fault::kReadFailed));
  }
  unsigned now = 0;
  if (const int failure = GetFlags(to, now); failure != 0) {
    return UnknownFlag(failure) ? RightsCopy{} : Failed(FaultOf(failure, Fault::kWriteFailed));
  }
  const unsigned wanted = model & mask;
  if ((now & mask) == wanted) return {};
  unsigned unknown = 0;
  // The file system's own flags (extents) stay as they are.
  if (SetFlags(to, (now & ~mask) | wanted) != 0) {
    // Refused as a whole: one flag at a time, to find the one refused and
    // pass over those the file system does not know.
    for (const Flag& flag : kOwnerFlags) {
      if ((flag.bit & mask & (now ^ wanted)) == 0) continue;
      const int failure = SetFlags(to, now ^ flag.bit);
      if (failure == 0) {
        now ^= flag.bit;
      } else if (UnknownFlag(failure)) {
        unknown |= flag.bit;
      } else {
        return Failed(FaultOf(failure, Fault::kWriteFailed), Named(flag, (wanted & flag.bit) != 0));
      }
    }
  }
  // Judged by what the file shows: a file system may take a flag and keep
  // it not (btrfs, no copy on write on a file with bytes).
  unsigned shown = 0;
  if (const int failure = GetFlags(to, shown); failure != 0) {
    return Failed(FaultOf(failure, Fault::kWriteFailed));
  }
  const unsigned differ = (shown ^ wanted) & mask & ~unknown;
  for (const Flag& flag : kOwnerFlags) {
    if ((differ & flag.bit) != 0)
      return Failed(Fault::kFailed, Named(flag, (wanted & flag.bit) != 0));
  }
  return {};
}

#else  // a system without Linux's inode flags

constexpr unsigned kOwnerMask = 0;
constexpr unsigned kStorageMask = 0;
RightsCopy CopyFlags(int, int, unsigned) { return {}; }

#endif

}  // namespace

void GiveFlagsWhileEmpty(int from, int to) {
  (void)CopyFlags(from, to, kStorageMask);  // judged when the rights are given
}

RightsCopy CopyRights(int from, int to) {
  struct stat model {};
  if (fstat(from, &model) != 0) return Failed(FaultOf(errno, Fault::kReadFailed));
  Attributes wanted;
  if (const int failure = ReadAttributes(from, wanted); failure != 0) {
    return Failed(FaultOf(failure, Fault::kReadFailed));
  }
  // Each step is judged by what the file shows after it, not by what the
  // call answered: a file system without owners (FAT through FUSE) refuses
  // the call and shows the model's owner all the same.
  (void)fchown(to, model.st_uid, model.st_gid);
  struct stat now {};
  if (fstat(to, &now) != 0) return Failed(FaultOf(errno, Fault::kWriteFailed));
  if (now.st_uid != model.st_uid || now.st_gid != model.st_gid) return OwnerNotKept(model);
  // The list before the mode: setting a list clears the set-group-ID bit
  // for a caller outside the file's group, and the mode then sets the
  // list's mask to the model's group bits, which is its mask already.
  if (const Attribute* acl = Find(wanted, kAccessAclName)) {
    (void)Set(to, *acl);
  } else {
    (void)fremovexattr(to, std::string(kAccessAclName).c_str());  // a directory's default list
  }
  (void)fchmod(to, model.st_mode & 07777);
  if (RightsCopy copied = CopyFlags(from, to, kOwnerMask); copied.outcome.fault != Fault::kNone) {
    return copied;
  }
  if (RightsCopy copied = CopyAttributes(to, wanted); copied.outcome.fault != Fault::kNone) {
    return copied;
  }
  if (const Attribute* capability = Find(wanted, kCapabilityName)) {
    if (const int failure = Set(to, *capability); failure != 0) {
      return Failed(FaultOf(failure, Fault::kWriteFailed), Named(capability->name));
    }
  }
  return Compare(to, model, wanted);
}

}  // namespace vorla::posix
