#include "platform/posix/rights.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/posix/files.hpp"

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
      return Failed(FaultOf(errno, Fault::kWriteFailed), a.name);
    }
  }
  for (const Attribute& a : wanted) {
    const Kind kind = KindOf(a.name);
    if (kind == Kind::kLabel) (void)Set(to, a);  // the system's otherwise
    if (kind != Kind::kPlain) continue;
    if (const int failure = Set(to, a); failure != 0) {
      return Failed(FaultOf(failure, Fault::kWriteFailed), a.name);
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
  return Failed(Fault::kFailed, missing ? w->name : h->name);
}

}  // namespace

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
  if (RightsCopy copied = CopyAttributes(to, wanted); copied.outcome.fault != Fault::kNone) {
    return copied;
  }
  if (const Attribute* capability = Find(wanted, kCapabilityName)) {
    if (const int failure = Set(to, *capability); failure != 0) {
      return Failed(FaultOf(failure, Fault::kWriteFailed), capability->name);
    }
  }
  return Compare(to, model, wanted);
}

}  // namespace vorla::posix
