// The command language every component answers: matching, routing along paths,
// access levels and the commands of DCComponent.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "components/DCComponent.h"

namespace {

using Application::DCComponent;
using Application::DCObject;

// Lists names in the order in which they happened.
using Journal = std::vector<std::string>;

// With the defaults a node appears in COMPONENTS from level 10 on and may be removed. The tests
// set properties to 0 to keep a node out of that list, while a path still reaches it by name.
struct NodeOptions {
  std::string type = "TestNode";
  std::uint32_t properties = 2;
  std::uint32_t visibilityLevel = 10;
  bool creates = false;  // createComponent() makes a child
  bool renames = false;
  bool removable = true;
  bool tables = false;
};

// A component with its own command words, following the override convention:
// ECHO <text> answers "NAME>text" with the text in the case in which it arrived,
// WHO answers the user name and the level it was given.
class Node : public DCComponent {
 public:
  // The base class is built before the members, so it reads its two numbers from options before
  // options is moved into options_. A null journal means that the node records nothing.
  Node(DCObject* owner, const std::string& name, NodeOptions options = {},
       Journal* journal = nullptr)
      : DCComponent(owner, name, options.properties, options.visibilityLevel),
        options_(std::move(options)),
        journal_(journal) {}
  ~Node() override {
    // Tests take down what they built; registered children outlive a plain DCComponent.
    while (!components().empty()) {
      // The child is deleted while its entry still holds the pointer, and begin() is taken anew
      // each round because erase() invalidates the iterator.
      const auto it = mutableComponents().begin();
      delete it->second;
      mutableComponents().erase(it);
    }
    // Noted once the children are gone, so a subtree reports from the bottom up: for A with child
    // A1 the journal gets "destroy A1" and then "destroy A".
    note("destroy " + name());
  }

  // Leaves a trace in the journal, by which a test can tell a component made by ADD COMPONENT from
  // one placed by add(), which does not initialise.
  Node& initialize() override {
    note("initialize " + name());
    return *this;
  }
  std::string type() const override { return options_.type; }
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override {
    // Paths must go to the base class before the own words are tried: "WHO:NAME" is meant for a
    // child called WHO, but would otherwise match the WHO prefix below and be answered here.
    if (isNotLastComponent(command)) {
      return DCComponent::processInput(command, accessLevel, userName);
    }
    const std::string line = toUpperAscii(command);
    // Matching uses the upper-cased copy, but the reply is cut from the original after the five
    // characters of "ECHO ", so "Echo X=10:30" at ROOT gives "ROOT>X=10:30".
    if (line.rfind("ECHO ", 0) == 0) return name() + ">" + command.substr(5);
    if (line.rfind("WHO", 0) == 0) return userName + " " + std::to_string(accessLevel);
    return DCComponent::processInput(command, accessLevel, userName);
  }
  bool canCreateSubcomponents() const override { return options_.creates; }
  // The new child shares the journal but gets default options, so it cannot create children in its
  // turn. A node that does not create yields null, and ADD COMPONENT sent to such a node answers
  // "ERROR: Component not created".
  DCComponent* createComponent(const std::string& name) override {
    return options_.creates ? new Node(this, name, {}, journal_) : nullptr;
  }
  bool canRename() const override { return options_.renames; }
  // The option can refuse removal but cannot force it, since the base class must agree as well.
  // That is how KEEP, removable by its own options, is still refused because of its child PINNED.
  bool canRemovePermanently() const override {
    return options_.removable && DCComponent::canRemovePermanently();
  }
  // Noted before the base class goes on to the children, so the journal shows the parent's call
  // ahead of the child's, the reverse of the order of destruction.
  DCComponent& removePermanently() override {
    note("removePermanently " + name());
    return DCComponent::removePermanently();
  }
  std::string getDisplayTableNames() const override {
    return options_.tables ? "TASKS\nSTATISTICS" : "";
  }
  std::string getDisplayTableColumns(const std::string& table) const override {
    return "columns of " + table;
  }
  // Puts the arguments into the reply unchecked, so a test sees exactly what the command handed
  // over, even a range such as 2 to 0.
  std::string getDisplayTableData(const std::string& table, std::uint32_t first,
                                  std::uint32_t last) const override {
    return table + " from " + std::to_string(first) + " to " + std::to_string(last);
  }

  // Exposes the same check that processInput() uses to choose between routing a line and answering
  // it.
  static bool isPathForTesting(const std::string& line) { return isNotLastComponent(line); }
  static bool isValidNameForTesting(const std::string& name) {
    return isValidComponentName(name);
  }

 private:
  // Changes the bytes a to z and leaves others alone, independent of the locale. The length stays
  // the same, which the substr(5) on the original line relies on.
  static std::string toUpperAscii(std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }
  void note(const std::string& event) {
    if (journal_ != nullptr) journal_->push_back(event);
  }
  NodeOptions options_;
  // Not owned. It must outlive the node, because the destructor still writes to it.
  Journal* journal_;
};

class InterpreterTest : public ::testing::Test {
 protected:
  // Registers the node directly, without a command and without initialize(), so the journal stays
  // empty and a test can compare it as a whole later. The parent deletes the child, so the
  // returned pointer must not be used after a removal. Names come back in capitals: "main" answers
  // as MAIN.
  Node* add(DCComponent& parent, const std::string& name, NodeOptions options = {}) {
    auto* child = new Node(&parent, name, std::move(options), &journal_);
    parent.addComponent(child, true);
    return child;
  }
  // Level 10 is the lowest that operator commands accept, so a test passes a level only when the
  // level itself matters.
  std::string ask(const std::string& line, std::uint32_t level = 10) {
    return root_.processInput(line, level, "TESTER");
  }

  // Declared before root_ so that it is destroyed after it: the nodes of the tree still note their
  // end here while root_ is taken down.
  Journal journal_;
  Node root_{nullptr, "root", NodeOptions{.creates = true}, &journal_};
};

TEST_F(InterpreterTest, RecognisesPaths) {
  struct Case {
    const char* line;
    bool path;
  };
  // A ":" followed directly by a slash or backslash does not make a path, as in the DIR and URL
  // lines, while in "A:B/C" the slash comes later and the line is one.
  const Case cases[] = {
      {"NAME", false},
      {"MAIN:NAME", true},
      {"MAIN:", true},        // the ":" last, but not first
      {":", false},           // the ":" both first and last
      {":NAME", true},
      {"X=10:30", false},     // "=" before the first ":"
      {"MAIN:X=10:30", true},  // "=" after the first ":"
      {"DIR C:\\TEMP", false},
      {"URL FTP://HOST/X", false},
      {"A:B/C", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.path, Node::isPathForTesting(c.line));
  }
}

TEST_F(InterpreterTest, MatchesAndRoutesLines) {
  Node* main = add(root_, "main");
  add(*main, "sub");
  add(root_, "hidden", {.properties = 0, .visibilityLevel = 30});
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"name", "ROOT"},
      {"NAMEXYZ", "ROOT"},
      {":name", "ROOT"},
      {"::name", "ROOT"},
      {"main:name", "MAIN"},
      {" Main\t:name", "MAIN"},  // the name is stripped
      {"main:sub:name", "SUB"},
      {"hidden:name", "HIDDEN"},  // reached by name although not listed
      {"", "ERROR: empty command string"},
      {"main:", "ERROR: empty command string"},
      {"foo:name", "ERROR: component not found : FOO"},
      {" foo :name", "ERROR: component not found :  FOO "},  // reported as typed, upper-cased
      {"main:ghost:name", "ERROR: component not found : GHOST"},
      {"Echo X=10:30", "ROOT>X=10:30"},
      {"main:echo Start=10:30", "MAIN>Start=10:30"},  // the rest keeps its case
      {"echo C:\\Temp", "ROOT>C:\\Temp"},
      {"main:sub:echo ftp://Host/dir", "SUB>ftp://Host/dir"},
      {"main:who", "TESTER 10"},
      {":", "ERROR: unknown command :"},
      {"frobnicate now", "ERROR: unknown command FROBNICATE NOW"},
      {"parameters", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line));
  }
}

TEST_F(InterpreterTest, OperatorCommandsNeedLevelTen) {
  add(root_, "a");
  // GHOST does not exist and the bare RENAME lacks its parameters, yet the expected reply is the
  // refusal: the level is checked before the arguments, so a caller below level 10 learns nothing
  // about the components.
  const char* const lines[] = {"REMOVE COMPONENT GHOST", "ADD COMPONENT A",
                               "REMOVE PERMANENTLY GHOST", "COMPONENTS", "COMPONENTS 1 2",
                               "RENAME", "rename a b"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ("ERROR: this command can only be issued by operator", ask(line, 9));
  }
  EXPECT_TRUE(root_.hasComponent("A"));
  EXPECT_EQ("ROOT", ask("NAME", 0));
  EXPECT_EQ("PARAMETERS1,", ask("CAPABILITIES", 0));
  // The limit is inclusive: 9 is refused and 10 is served. A line of the list holds name, type and
  // number of children, separated by "#".
  EXPECT_EQ("A#TestNode#0\r\n", ask("COMPONENTS", 10));
}

TEST_F(InterpreterTest, ComponentsListsByTypeThenMapOrder) {
  EXPECT_EQ("", ask("COMPONENTS"));
  // Added out of order on purpose, so that a list in order of insertion would fail.
  add(root_, "d", {.type = "Zeta"});
  Node* b = add(root_, "b", {.type = "Alpha"});
  add(*b, "b1");
  add(*b, "b2");
  add(root_, "c", {.type = "AlphaBeta"});  // longer type name after its beginning
  add(root_, "a", {.type = "Alpha"});
  add(root_, "invisible", {.type = "Alpha", .properties = 0});
  add(root_, "admin", {.type = "Zeta", .visibilityLevel = 20});

  // ADMIN needs level 20 and is missing at 10. At 20 it comes before D, since both are of type
  // Zeta and the map sorts by name. INVISIBLE is missing from both lists, whatever its level.
  EXPECT_EQ("A#Alpha#0\r\nB#Alpha#2\r\nC#AlphaBeta#0\r\nD#Zeta#0\r\n", ask("COMPONENTS"));
  EXPECT_EQ("A#Alpha#0\r\nB#Alpha#2\r\nC#AlphaBeta#0\r\nADMIN#Zeta#0\r\nD#Zeta#0\r\n",
            ask("components", 20));
}

TEST_F(InterpreterTest, ComponentsPagesByFirstAndCount) {
  for (const char* name : {"a", "b", "c", "d"}) add(root_, name);
  struct Case {
    const char* line;
    const char* reply;
  };
  // The numbers are the first position and a count. "0 2" covers positions 0 and 1, of which just
  // 1 exists, so A alone is listed. In "2 4294967295" the sum of both would wrap around in 32
  // bits, yet everything from B on must come. A single number is no page, and the whole list is
  // returned.
  const Case cases[] = {
      {"COMPONENTS 2 2", "B#TestNode#0\r\nC#TestNode#0\r\n"},
      {"COMPONENTS 0 2", "A#TestNode#0\r\n"},  // positions count from 1
      {"COMPONENTS 4 10", "D#TestNode#0\r\n"},
      {"COMPONENTS 5 1", ""},
      {"COMPONENTS 1 0", ""},
      {"COMPONENTS 2 4294967295", "B#TestNode#0\r\nC#TestNode#0\r\nD#TestNode#0\r\n"},
      {"COMPONENTS 3", "A#TestNode#0\r\nB#TestNode#0\r\nC#TestNode#0\r\nD#TestNode#0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line));
  }
}

TEST_F(InterpreterTest, AddComponentCreatesInitialisesAndRegisters) {
  EXPECT_EQ("OK", ask("add component worker"));
  ASSERT_TRUE(root_.hasComponent("WORKER"));
  EXPECT_EQ(&root_, root_.component("WORKER")->owner());
  // One entry means that the child was initialised once and not destroyed afterwards.
  EXPECT_EQ(Journal{"initialize WORKER"}, journal_);
  // The argument is the rest of the line as it stands, blanks included; a name with a
  // leading blank could never be reached by a path, so it is refused.
  EXPECT_EQ("ERROR: invalid component name  SPACED", ask("ADD COMPONENT  SPACED"));
  EXPECT_FALSE(root_.hasComponent(" SPACED"));
}

TEST_F(InterpreterTest, AddComponentRefusals) {
  add(root_, "taken");
  Node* leaf = add(root_, "leaf");  // cannot create children
  struct Case {
    // std::string rather than const char*, because one row holds a NUL byte. Its lengths are given
    // explicitly, 14 + 3 = 17 for the line and 30 + 3 = 33 for the reply; without them the text
    // would end at the NUL.
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"ADD COMPONENT ", "ERROR: Component name can not be empty or duplicated"},
      {"ADD COMPONENT taken", "ERROR: Component name can not be empty or duplicated"},
      {"ADD COMPONENT ..", "ERROR: invalid component name .."},
      {"ADD COMPONENT .", "ERROR: invalid component name ."},
      {"ADD COMPONENT a/b", "ERROR: invalid component name A/B"},
      {"ADD COMPONENT ../../etc", "ERROR: invalid component name ../../ETC"},
      {"ADD COMPONENT a\\b", "ERROR: invalid component name A\\B"},
      {std::string("ADD COMPONENT a\0b", 17),
       std::string("ERROR: invalid component name A\0B", 33)},
      {"LEAF:ADD COMPONENT x", "ERROR: Component not created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line));
  }
  EXPECT_EQ(2u, root_.numberOfComponents());
  EXPECT_EQ(0u, leaf->numberOfComponents());
  EXPECT_TRUE(journal_.empty());  // nothing was created
}

TEST_F(InterpreterTest, RemoveComponentDestroysOrLetsTheErrorEscape) {
  add(root_, "a");
  EXPECT_EQ("OK", ask("remove component a"));
  // No "removePermanently A" here: REMOVE COMPONENT destroys the child without that call, unlike
  // REMOVE PERMANENTLY.
  EXPECT_EQ(Journal{"destroy A"}, journal_);
  EXPECT_FALSE(root_.hasComponent("A"));
  try {
    // An unknown name is not answered with a reply; the exception leaves processInput(), so
    // whoever calls it has to catch.
    ask("REMOVE COMPONENT GHOST");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("ERROR: DCComponent::removeComponent(): can not remove component GHOST",
                 e.what());
  }
}

TEST_F(InterpreterTest, RemovePermanently) {
  Node* a = add(root_, "a");
  add(*a, "a1");
  Node* keep = add(root_, "keep");
  add(*keep, "pinned", {.removable = false});
  EXPECT_EQ("ERROR: unknown component", ask("REMOVE PERMANENTLY GHOST"));
  EXPECT_EQ("ERROR: unknown component", ask("REMOVE PERMANENTLY  A"));  // not stripped
  EXPECT_EQ("ERROR: component can not be removed", ask("REMOVE PERMANENTLY KEEP"));
  // The refusal is decided before anything is touched: KEEP has not even been told of its removal.
  EXPECT_TRUE(journal_.empty());

  EXPECT_EQ("OK", ask("remove permanently a"));
  // The whole subtree is told from the top down first, and then destroyed from the bottom up.
  const Journal expected = {"removePermanently A", "removePermanently A1", "destroy A1",
                            "destroy A"};
  EXPECT_EQ(expected, journal_);
  EXPECT_FALSE(root_.hasComponent("A"));
}

TEST_F(InterpreterTest, RenameRefusals) {
  add(root_, "a");
  add(root_, "b");
  struct Case {
    const char* line;
    const char* reply;
  };
  // The number of parameters is checked first. Quotes are taken off before the name is judged, so
  // '../X' is reported as ../X, and '' counts as a parameter but fails as an empty name.
  const Case cases[] = {
      {"RENAME", "ERROR: invalid number of parameters"},
      {"RENAME A", "ERROR: invalid number of parameters"},
      {"RENAME A B C", "ERROR: invalid number of parameters"},
      {"RENAME X C", "ERROR: component not found"},
      {"RENAME A B", "ERROR: component with such name already exists"},
      {"RENAME A ..", "ERROR: invalid component name .."},
      {"RENAME A '../X'", "ERROR: invalid component name ../X"},
      {"RENAME A C\\D", "ERROR: invalid component name C\\D"},
      {"RENAME A ''", "ERROR: invalid component name "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line));
  }
  EXPECT_EQ("A", root_.component("A")->name());
  EXPECT_EQ(2u, root_.numberOfComponents());
}

TEST_F(InterpreterTest, RenameRefilesTheComponentUnderItsNewName) {
  Node* a = add(root_, "a");  // canRename() is false: RENAME does not ask
  EXPECT_EQ("Component renamed", ask("rename a c"));
  EXPECT_EQ("C", a->name());
  EXPECT_EQ(a, root_.component("C"));
  EXPECT_FALSE(root_.hasComponent("A"));

  // Quotes let a name hold a blank, and extra blanks between the parameters do not count. The new
  // name then works in a lookup in small letters and as the first part of a path.
  EXPECT_EQ("Component renamed", ask("RENAME  C   \"new name\""));
  EXPECT_EQ("NEW NAME", a->name());
  EXPECT_EQ(a, root_.component("new name"));
  EXPECT_EQ("NEW NAME", ask("new name:name"));
  EXPECT_EQ(1u, root_.numberOfComponents());
}

TEST_F(InterpreterTest, CapabilitiesAndProperties) {
  struct Case {
    NodeOptions options;
    const char* capabilities;
    const char* properties;
  };
  // PROPERTIES joins its words with commas in the fixed order RENAME, REMOVE, ADD. The comma after
  // PARAMETERS1 is there even when TABLES does not follow.
  const Case cases[] = {
      {{.removable = false}, "PARAMETERS1,", ""},
      {{}, "PARAMETERS1,", "REMOVE"},
      {{.creates = true, .renames = true, .tables = true}, "PARAMETERS1,TABLES",
       "RENAME,REMOVE,ADD"},
      {{.creates = true, .removable = false}, "PARAMETERS1,", "ADD"},
      {{.renames = true, .removable = false}, "PARAMETERS1,", "RENAME"},
  };
  for (const Case& c : cases) {
    // Stands alone, without owner or journal, and is asked at level 0: neither command needs a
    // level.
    Node node(nullptr, "node", c.options);
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(c.capabilities, node.processInput("capabilities", 0, "TESTER"));
    EXPECT_EQ(c.properties, node.processInput("PROPERTIES", 0, "TESTER"));
  }
}

TEST_F(InterpreterTest, DisplayTablesPassThrough) {
  add(root_, "thread", {.tables = true});
  struct Case {
    const char* line;
    const char* reply;
  };
  // The counts in the errors include the command words: GET RECORD FIELDS is 3 and needs exactly
  // one table name to make 4. A quoted 'my table' is one parameter. Table names arrive in
  // capitals.
  const Case cases[] = {
      {"GET TABLES", ""},
      {"thread:get tables", "TASKS\nSTATISTICS"},
      {"thread:get record fields tasks", "columns of TASKS"},
      {"get record fields 'my table'", "columns of MY TABLE"},
      {"GET RECORD FIELDS", "ERROR: invalid number of command parameters:3"},
      {"GET RECORD FIELDS A B", "ERROR: invalid number of command parameters:5"},
      {"thread:get records tasks 2 0", "TASKS from 2 to 0"},
      {"GET RECORDS TASKS 1", "ERROR: invalid number of command parameters"},
      {"GET RECORDS TASKS 1 2 3", "ERROR: invalid number of command parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.reply, ask(c.line, 0));
  }
}

TEST_F(InterpreterTest, ValidComponentNames) {
  for (const char* name : {"MAIN", "NEW NAME", "10:30", "A-B_C"}) {
    EXPECT_TRUE(Node::isValidNameForTesting(name)) << name;
  }
  // Names become file names, which the reader at the next start must find again.
  for (const std::string name : {"", ".", "..", "/", "A/B", "A\\B", "/ETC", "A.B", "...",
                                 " LEAD", "TRAIL ", "TAB\tX", "DEFAULT", "MAIN~", "#MAIN"}) {
    EXPECT_FALSE(Node::isValidNameForTesting(name)) << name;
  }
  // The length 3 keeps the NUL and the B in the string; without it the name tested would be the
  // valid "A".
  EXPECT_FALSE(Node::isValidNameForTesting(std::string("A\0B", 3)));
}

}  // namespace
