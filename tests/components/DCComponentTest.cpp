/*
 * Checks the component tree: naming and lookup, full names, type names, the ways of removing a
 * subcomponent, and the error log lines a component writes. Nodes note their removal and
 * destruction in a journal shared by the test, so the order of events can be compared as a list of
 * texts. Registered children come from new and are destroyed with the tree, because a component's
 * own destructor leaves them alone. The log tests use a separate fixture that captures what is
 * written.
 */
#include "components/DCComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "components/ComponentTree.h"
#include "components/ErrorLog.h"
#include "support/CapturingLog.h"

namespace {

using Application::DCComponent;
using Application::DCObject;

// Records what happens to the nodes of one test, in order.
using Journal = std::vector<std::string>;

class Node : public DCComponent {
 public:
  Node(DCObject* owner, const std::string& name, Journal* journal = nullptr)
      : DCComponent(owner, name), journal_(journal) {}
  // Runs before the base destructor, so the name can still be read.
  ~Node() override { note("destroy " + name()); }

  std::string type() const override { return "TestNode"; }
  bool isType(const std::string& name) const override {
    return name == "TestNode" || DCComponent::isType(name);
  }
  // A node marked as not removable answers false whatever its children say; otherwise the base
  // decides for the subtree.
  bool canRemovePermanently() const override {
    return removable_ && DCComponent::canRemovePermanently();
  }
  // Notes the call before the base acts, so a parent appears ahead of its children, and a refused
  // call still leaves its entry.
  DCComponent& removePermanently() override {
    note("removePermanently " + name());
    return DCComponent::removePermanently();
  }

  void setRemovable(bool removable) { removable_ = removable; }
  void logForTesting(std::uint32_t code, const std::string& text) { logError(code, text); }
  // The arguments fill a printf-style format, so a text is passed as a C string, not as
  // std::string.
  template <typename... Args>
  void logSysForTesting(std::uint32_t code, const char* fmt, Args... args) {
    logSysError(code, fmt, args...);
  }

 private:
  void note(const std::string& event) {
    if (journal_ != nullptr) journal_->push_back(event);
  }
  // Not owned; may be null, and must otherwise outlive the node, whose destructor still writes to
  // it.
  Journal* journal_;
  bool removable_ = true;
};

// A non-component owner: ends the chain of full names.
class Holder : public DCObject {
 public:
  Holder& initialize() override { return *this; }
};

// Creates a child registered under its own name; the tree owns it from then on.
Node* addChild(DCComponent& parent, const std::string& name, Journal* journal = nullptr) {
  auto* child = new Node(&parent, name, journal);
  // Files the child under the name it has at this moment; a later change of name is not covered by
  // this call.
  parent.addComponent(child, true);
  return child;
}

class DCComponentTest : public ::testing::Test {
 protected:
  // Needed because destroying root_ alone would leak its children. A child still registered here
  // at the end of a test must not also belong to a unique_ptr, or it would be destroyed twice.
  ~DCComponentTest() override { Application::destroySubtree(root_); }
  // Declared before root_ so that it is destroyed after it: the destructor of root_ still adds
  // "destroy ROOT".
  Journal journal_;
  Node root_{nullptr, "root", &journal_};
};

TEST_F(DCComponentTest, ConstructorUpperCasesAndLookupsIgnoreCase) {
  Node* child = addChild(root_, "main");
  EXPECT_EQ("MAIN", child->name());
  EXPECT_EQ(child, root_.component("Main"));
  EXPECT_TRUE(root_.hasComponent("mAIN"));
  EXPECT_EQ(nullptr, root_.component("OTHER"));
  EXPECT_EQ(&root_, child->owner());
  EXPECT_EQ(1u, root_.numberOfComponents());
  EXPECT_TRUE(child->isVisible());
  EXPECT_EQ(10u, child->visibilityLevel());
  EXPECT_EQ(2u, child->properties());
}

TEST_F(DCComponentTest, SetNameAndRenameKeepTheTextAsGiven) {
  DCComponent parent(nullptr, "parent");  // drops its entry without destroying the child
  auto child = std::make_unique<Node>(&parent, "x");
  // Unlike the constructor, setName does not convert to upper case, so the entry gets a key that
  // the upper-casing lookup cannot reach.
  child->setName("low");
  EXPECT_EQ("low", child->name());
  parent.addComponent(child.get(), true);
  // Filed under "low", looked up as "LOW".
  EXPECT_EQ(1u, parent.components().count("low"));
  EXPECT_FALSE(parent.hasComponent("low"));
  EXPECT_EQ(nullptr, parent.component("low"));
  EXPECT_EQ("mixed Case", child->rename("mixed Case").name());
}

TEST_F(DCComponentTest, RegisteringTheSameNameAgainReplacesWithoutDestroying) {
  // Held by a unique_ptr because the second registration pushes it out of the tree without
  // deleting it; the second node stays registered and goes with root_.
  auto first = std::make_unique<Node>(&root_, "same", &journal_);
  auto* second = new Node(&root_, "SAME", &journal_);
  root_.addComponent(first.get(), true);
  root_.addComponent(second, false);
  EXPECT_EQ(1u, root_.numberOfComponents());
  EXPECT_EQ(second, root_.component("same"));
  EXPECT_TRUE(journal_.empty());
}

TEST_F(DCComponentTest, FullNameJoinsTheNamesFromTheRoot) {
  Node* child = addChild(root_, "child");
  Node* grandchild = addChild(*child, "grandchild");
  EXPECT_EQ("ROOT", root_.fullName());
  EXPECT_EQ("ROOT:CHILD", child->fullName());
  EXPECT_EQ("ROOT:CHILD:GRANDCHILD", grandchild->fullName());

  Holder holder;
  // Its owner is no component and adds nothing, so the full name is ALONE with no colon.
  Node underObject(&holder, "alone");
  EXPECT_EQ("ALONE", underObject.fullName());
}

TEST_F(DCComponentTest, IsTypeComparesLiteralNamesUpTheChain) {
  DCComponent plain(nullptr, "plain");
  struct Case {
    const DCComponent* component;
    const char* name;
    bool expected;
  };
  // Case and a trailing blank both count, so "dccomponent" and "DCObject " match nothing.
  const Case cases[] = {
      {&plain, "DCObject", true},     {&plain, "DCComponent", true},
      {&plain, "dccomponent", false}, {&plain, "TestNode", false},
      {&root_, "TestNode", true},     {&root_, "DCComponent", true},
      {&root_, "DCObject", true},     {&root_, "DCObject ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component->type() + " / " + c.name);
    EXPECT_EQ(c.expected, c.component->isType(c.name));
  }
  EXPECT_EQ("DCComponent", plain.type());
  EXPECT_EQ("TestNode", root_.type());
}

TEST_F(DCComponentTest, CanRemovePermanentlyIsTheConjunctionOfTheSubtree) {
  EXPECT_TRUE(root_.canRemovePermanently());  // a leaf
  Node* child = addChild(root_, "child");
  Node* grandchild = addChild(*child, "grandchild");
  addChild(root_, "other");
  EXPECT_TRUE(root_.canRemovePermanently());
  // One leaf is enough: its false makes child false and, through child, root_ as well, although
  // "other" could still go.
  grandchild->setRemovable(false);
  EXPECT_FALSE(child->canRemovePermanently());
  EXPECT_FALSE(root_.canRemovePermanently());
}

TEST_F(DCComponentTest, RemovePermanentlyWorksDepthFirstInMapOrder) {
  Node* a = addChild(root_, "a", &journal_);
  addChild(*a, "a2", &journal_);
  // Added after a2 but removed before it, since the map goes by name and not by order of
  // registration.
  addChild(*a, "a1", &journal_);
  addChild(root_, "b", &journal_);
  root_.removePermanently();
  // Each child is destroyed right after its own removePermanently returns, and A only once A1 and
  // A2 are gone. ROOT is emptied but not destroyed, so it has no destroy entry.
  const Journal expected = {"removePermanently ROOT", "removePermanently A",
                            "removePermanently A1",   "destroy A1",
                            "removePermanently A2",   "destroy A2",
                            "destroy A",              "removePermanently B",
                            "destroy B"};
  EXPECT_EQ(expected, journal_);
  EXPECT_EQ(0u, root_.numberOfComponents());
}

TEST_F(DCComponentTest, RemovePermanentlyRefusesASubtreeThatMustStay) {
  Node* a = addChild(root_, "a", &journal_);
  addChild(root_, "b", &journal_)->setRemovable(false);
  addChild(*a, "a1", &journal_);
  try {
    root_.removePermanently();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("ERROR: component can not be removed permanently.", e.what());
  }
  // A comes before B, yet nothing below ROOT was touched: the whole subtree is checked before the
  // first removal. The single entry is the one Node writes before calling the base.
  EXPECT_EQ(Journal{"removePermanently ROOT"}, journal_);
  EXPECT_EQ(2u, root_.numberOfComponents());
  EXPECT_EQ(1u, a->numberOfComponents());
}

TEST_F(DCComponentTest, RemoveComponentDestroysTheSubcomponent) {
  addChild(root_, "a", &journal_);
  addChild(root_, "b", &journal_);
  root_.removeComponent("a");
  // No "removePermanently A" here: this form only destroys the subcomponent, without asking it to
  // remove itself permanently.
  EXPECT_EQ(Journal{"destroy A"}, journal_);
  EXPECT_FALSE(root_.hasComponent("A"));
  EXPECT_EQ(1u, root_.numberOfComponents());
}

TEST_F(DCComponentTest, RemoveComponentPermanentlyRemovesTheStoredStateFirst) {
  Node* a = addChild(root_, "a", &journal_);
  addChild(*a, "a1", &journal_);
  root_.removeComponentPermanently("a");
  // The removal runs through the whole subtree of A before A itself is destroyed; ROOT is not
  // asked, so B-like siblings would have no part in it.
  const Journal expected = {"removePermanently A", "removePermanently A1", "destroy A1",
                            "destroy A"};
  EXPECT_EQ(expected, journal_);
  EXPECT_EQ(0u, root_.numberOfComponents());
}

TEST_F(DCComponentTest, RemovingAnUnknownNameThrowsAndChangesNothing) {
  addChild(root_, "a", &journal_);
  using Remove = DCComponent& (DCComponent::*)(const std::string&);
  for (Remove remove : {Remove(&DCComponent::removeComponent),
                        Remove(&DCComponent::removeComponentPermanently)}) {
    try {
      (root_.*remove)("ghost");
      FAIL() << "no exception";
    } catch (const std::logic_error& e) {
      // Both methods give the same text, naming removeComponent(), and quote the name as passed
      // in, not in upper case.
      EXPECT_STREQ("ERROR: DCComponent::removeComponent(): can not remove component ghost",
                   e.what());
    }
  }
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(1u, root_.numberOfComponents());
}

TEST_F(DCComponentTest, DestructorLeavesRegisteredSubcomponentsAlive) {
  // Declared outside the block to outlive the parent; had the parent destroyed it, the journal
  // would hold "destroy CHILD".
  auto child = std::make_unique<Node>(nullptr, "child", &journal_);
  {
    DCComponent parent(nullptr, "parent");
    parent.addComponent(child.get(), true);
  }
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ("CHILD", child->name());
}

class DCComponentLogTest : public ::testing::Test {
 protected:
  support::ScopedCapture capture_;
  // Bound to the log inside capture_, which therefore has to be declared first.
  support::CapturingLog& log_ = capture_.log();
  Node node_{nullptr, "purger"};
};

TEST_F(DCComponentLogTest, LogErrorPrefixesTheComponentName) {
  node_.logForTesting(20, "cannot open x");
  node_.logSysForTesting(30, "%s failed %d times", "delete", 3);
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {20, "PURGER:cannot open x"}, {30, "PURGER:delete failed 3 times"}};
  EXPECT_EQ(expected, log_.lines());
}

TEST_F(DCComponentLogTest, LogSysErrorCutsTheTextAt4095Characters) {
  const std::string longText(5000, 'x');
  node_.logSysForTesting(20, "%s", longText.c_str());
  ASSERT_EQ(1u, log_.size());
  // The limit applies to the formatted text before the prefix is added: 5000 characters are cut to
  // 4095, and the 7 of "PURGER:" make a line of 4102.
  EXPECT_EQ("PURGER:" + std::string(4095, 'x'), log_.lines()[0].second);
}

TEST_F(DCComponentLogTest, NothingIsWrittenWhileLoggingIsDisabledOrNoLogIsInstalled) {
  log_.setEnabled(false);
  node_.logForTesting(10, "disabled");
  // From here on there is no log to ask whether it is enabled, a different case from the disabled
  // one above; log_ itself can still be read for the final count.
  Application::ErrorLog::install(nullptr);
  node_.logForTesting(10, "no log");  // must not crash either
  EXPECT_EQ(0u, log_.size());
}

}  // namespace
