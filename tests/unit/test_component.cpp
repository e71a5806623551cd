// Observing a component: the connection's lifetime is the observation's.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "ui/Component.h"

namespace vesk {
namespace {

using ui::Connection;
using ui::Control;
using ui::Prop;

TEST(Connection, ObservesWhileItLivesAndNotAfter) {
  Control c("c");
  int seen = 0;
  {
    Connection held = c.observe([&](ui::Component&, Prop p) { seen += p == Prop::Caption; });
    c.setCaption("a");
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(held.connected());
    Connection moved = std::move(held);  // the observation moves with it
    EXPECT_FALSE(held.connected());
    c.setCaption("b");
    EXPECT_EQ(seen, 2);
  }
  c.setCaption("c");
  EXPECT_EQ(seen, 2);

  Connection reset = c.observe([&](ui::Component&, Prop) { ++seen; });
  reset.reset();
  c.setCaption("d");
  EXPECT_EQ(seen, 2);
}

TEST(Connection, MayOutliveItsComponent) {
  auto c = std::make_unique<Control>("c");
  Connection held = c->observe([](ui::Component&, Prop) {});
  c.reset();
  EXPECT_FALSE(held.connected());
  held.reset();  // nothing left to end: no use of the component that is gone
}

TEST(Connection, EndedDuringANotificationIsNotCalledAgain) {
  Control c("c");
  std::vector<int> calls;
  Connection second;
  Connection first = c.observe([&](ui::Component&, Prop) {
    calls.push_back(1);
    second.reset();  // the other observer's owner lets go while the change is being told
  });
  second = c.observe([&](ui::Component&, Prop) { calls.push_back(2); });
  c.setCaption("x");
  EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(Connection, AnObserverThatDestroysTheComponentEndsTheNotification) {
  auto c = std::make_unique<Control>("c");
  std::vector<int> calls;
  Connection first = c->observe([&](ui::Component&, Prop) {
    calls.push_back(1);
    c.reset();
  });
  Connection second = c->observe([&](ui::Component&, Prop) { calls.push_back(2); });
  c->setCaption("x");
  EXPECT_EQ(calls, std::vector<int>{1});
}

}  // namespace
}  // namespace vesk
