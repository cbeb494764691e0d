/*
 * Checks the lock over the component tree in two ways: how its guards nest on one thread, and how
 * removing a component waits for a command still running in it. The second test plays a command
 * thread against a remover thread and steers both through atomic flags, so each stage is known to
 * be reached before the next check.
 */
#include "components/TreeLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "components/DCComponent.h"
#include "support/Wait.h"

namespace {

using Application::DCComponent;
using Application::TreeLock;

TEST(TreeLockTest, GuardsReenterOnOneThreadButNeverUpgrade) {
  EXPECT_FALSE(TreeLock::isHeld());
  {
    TreeLock::Exclusive outer;
    TreeLock::Exclusive again;
    // A shared guard under an exclusive one is accepted; only the step from shared to exclusive is
    // refused.
    TreeLock::Shared inner;
    EXPECT_TRUE(TreeLock::isHeld());
    EXPECT_THROW(TreeLock::expectNotHeld("waiting"), std::logic_error);
  }
  {
    TreeLock::Shared outer;
    TreeLock::Shared inner;
    // The thread would wait for itself.
    EXPECT_THROW(TreeLock::Exclusive upgrade, std::logic_error);
    EXPECT_TRUE(TreeLock::isHeld());
  }
  EXPECT_FALSE(TreeLock::isHeld());
  EXPECT_NO_THROW(TreeLock::expectNotHeld("waiting"));
}

// A component whose "WAIT" command stays inside until released, and that tells on
// destruction whether a command was still inside it.
class Holder : public DCComponent {
 public:
  Holder(DCObject* owner, std::atomic<bool>& destroyedWhileInside)
      : DCComponent(owner, "HOLDER"), destroyedWhileInside_(destroyedWhileInside) {}
  // The result goes to a flag owned by the test, because the component's own flags end with it.
  ~Holder() override { destroyedWhileInside_ = inside.load(); }

  std::string processInput(const std::string& command, std::uint32_t level,
                           const std::string& user) override {
    if (command != "WAIT") return DCComponent::processInput(command, level, user);
    inside = true;
    support::waitUntil([this] { return release.load(); });
    inside = false;
    return "OK";
  }

  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};

 private:
  std::atomic<bool>& destroyedWhileInside_;
};

TEST(TreeLockTest, ARemovalWaitsUntilTheCommandsInsideHaveLeft) {
  // Starts true, so the last check passes only if the destructor has run and found nobody inside.
  std::atomic<bool> destroyedWhileInside{true};
  DCComponent root(nullptr, "ROOT");
  auto* holder = new Holder(&root, destroyedWhileInside);
  root.addComponent(holder, true);

  std::string reply;
  std::thread command([&] { reply = root.processInput("HOLDER:WAIT", 100, "TEST"); });
  // Without this wait the removal could overtake the command and there would be nothing to wait
  // for.
  ASSERT_TRUE(support::waitUntil([&] { return holder->inside.load(); }));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    root.removeComponent("HOLDER");
    removed = true;
  });
  // Unregistered at once: nothing new reaches it; destroyed only once the command left.
  ASSERT_TRUE(support::waitUntil([&] { return !root.hasComponent("HOLDER"); }));
  EXPECT_EQ("ERROR: component not found : HOLDER", root.processInput("HOLDER:NAME", 100, "T"));
  // The command cannot have left, since release is still false, so the remover must still be
  // blocked.
  EXPECT_FALSE(removed.load());
  holder->release = true;
  // reply is a plain string; joining its writer first makes reading it below free of a race.
  command.join();
  remover.join();
  EXPECT_EQ("OK", reply);
  EXPECT_TRUE(removed.load());
  EXPECT_FALSE(destroyedWhileInside.load());
}

}  // namespace
