// What the documents must tell, taken from the program itself: every
// option of the options table in the README, the manual page and both
// zips' texts; every line the program can print in doc/messages.md. A
// place forgotten fails here rather than drifting.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"

namespace vorla::testing {
namespace {

const std::string kRoot = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));

std::string Read(const std::string& path) {
  std::ifstream in(kRoot + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manual page as its reader sees the words: no font changes, and
// roff's escapes for a minus and a double quote read as the characters.
std::string ManualText() {
  std::string manual = Read("doc/vorlaset.1");
  for (const auto& [roff, plain] : {std::pair<std::string, std::string>{"\\fB", ""},
                                    {"\\fI", ""},
                                    {"\\fR", ""},
                                    {"\\fP", ""},
                                    {"\\(dq", "\""},
                                    {"\\-", "-"}}) {
    for (std::size_t at; (at = manual.find(roff)) != std::string::npos;)
      manual.replace(at, roff.size(), plain);
  }
  return manual;
}

bool PartOfAWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether `text` holds `word` standing alone: -h, but not the -h of
// --help or -hold.
bool Tells(const std::string& text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !PartOfAWord(text[at - 1])) && (end == text.size() || !PartOfAWord(text[end])))
      return true;
  }
  return false;
}

// A POSIX option is told where Linux users read: the README and the
// manual page. A DOS and Windows switch is told there and in the text of
// each zip.
TEST(DocumentsTest, TellEveryOptionOfTheTable) {
  struct Document {
    const char* path;
    std::string text;
    bool posix;
  };
  const Document documents[] = {
      {"README.md", Read("README.md"), true},
      {"doc/vorlaset.1", ManualText(), true},
      {"doc/dos/VORLASET.TXT.in", Read("doc/dos/VORLASET.TXT.in"), false},
      {"doc/windows/README.TXT.in", Read("doc/windows/README.TXT.in"), false},
  };
  ASSERT_FALSE(Options().empty());
  for (const Document& document : documents) {
    ASSERT_FALSE(document.text.empty()) << document.path;
    for (const Option& option : Options()) {
      std::vector<std::string_view> words = {option.dos};
      if (document.posix) words.insert(words.end(), {option.posix, option.posix_short});
      for (const std::string_view word : words) {
        if (word.empty()) continue;
        EXPECT_TRUE(Tells(document.text, word)) << document.path << ": " << word;
      }
    }
  }
}

// The string constants of a source file, each as the program has it:
// adjacent literals joined, escapes read; nothing of comments or of
// preprocessor lines.
std::vector<std::string> Texts(const std::string& source) {
  std::vector<std::string> texts;
  std::istringstream lines(Read(source));
  std::string code;
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(' ') != std::string::npos &&
        line[line.find_first_not_of(' ')] == '#') {
      code += '\n';
      continue;
    }
    code += line + '\n';
  }
  bool joining = false;
  for (std::size_t at = 0; at < code.size(); ++at) {
    const char c = code[at];
    if (c == '/' && at + 1 < code.size() && code[at + 1] == '/') {
      at = code.find('\n', at);
      if (at == std::string::npos) break;
      continue;
    }
    if (c == '\'') {  // a character constant: '"' is no string
      at = code.find('\'', at + (code[at + 1] == '\\' ? 3 : 2));
      joining = false;
      continue;
    }
    if (c != '"') {
      if (!std::isspace(static_cast<unsigned char>(c))) joining = false;
      continue;
    }
    std::string text;
    for (++at; at < code.size() && code[at] != '"'; ++at) {
      if (code[at] != '\\') {
        text += code[at];
        continue;
      }
      ++at;
      text += code[at] == 'n' ? '\n' : code[at] == 'r' ? '\r' : code[at];
    }
    if (joining) {
      texts.back() += text;
    } else {
      texts.push_back(text);
    }
    joining = true;
  }
  return texts;
}

// Where the logic keeps every text its user reads but the usage.
constexpr const char* kTextSources[] = {"src/user_texts.hpp", "src/user_texts.cpp"};

// Each run of blanks and line ends as one blank: a text may be wrapped in
// the document, or indented in a block.
std::string OneSpaced(const std::string& text) {
  std::string spaced;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      spaced += c;
    } else if (!spaced.empty() && spaced.back() != ' ') {
      spaced += ' ';
    }
  }
  return spaced;
}

// Every line the program can print is in the messages table: each text of
// the logic's texts module (a part of a line: a cause, a name, a finding)
// with the joins of ": " and the like left out; each line the DOS start-up
// writes itself; and each line of the usage.
TEST(DocumentsTest, MessagesTellEveryLineTheProgramCanPrint) {
  const std::string messages = OneSpaced(Read("doc/messages.md"));
  ASSERT_FALSE(messages.empty());
  std::vector<std::string> texts;
  for (const char* source : kTextSources) {
    const std::vector<std::string> found = Texts(source);
    texts.insert(texts.end(), found.begin(), found.end());
  }
  ASSERT_GT(texts.size(), 30u) << "the texts module is not where this test looks";
  for (const std::string& line : Texts("src/platform/dos/start.cpp")) {
    if (line.starts_with("VORLASET: ")) texts.push_back(line.substr(0, line.find('\r')));
  }
  texts.insert(texts.end(), UsageLines().begin(), UsageLines().end());
  for (std::string text : texts) {
    // A text the program joins to another may begin or end with the join.
    const std::size_t first = text.find_first_not_of(" :(");
    const std::size_t last = text.find_last_not_of(" :)");
    if (first == std::string::npos) continue;
    text = text.substr(first, last - first + 1);
    text = OneSpaced(text);
    if (text.size() < 2) continue;
    EXPECT_NE(messages.find(text), std::string::npos) << "doc/messages.md lacks " << text;
  }
}

}  // namespace
}  // namespace vorla::testing
