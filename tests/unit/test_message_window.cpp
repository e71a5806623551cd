// Posted window messages: registration by name, delivery through the loop, destruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MessageWindow.h"
#include "ui/Loops.h"

namespace vesk {
namespace {

TEST(MessageWindow, RegisteredNumbersGoByNameWithoutRegardToCase) {
  const std::uint32_t a = platform::registerWindowMessage("VeskTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(platform::registerWindowMessage("vesktestmessage"), a);
  EXPECT_NE(platform::registerWindowMessage("VeskTestMessage2"), a);
  EXPECT_EQ(platform::registerWindowMessage(""), 0u);
}

TEST(MessageWindow, MessagesRunInAPumpAndDieWithTheirWindow) {
  ui::VirtualLoop loop;
  std::vector<std::uint32_t> seen;
  std::shared_ptr<platform::DispatchedWindow> window;
  window = std::make_shared<platform::DispatchedWindow>(
      loop, [&](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        seen.push_back(msg);
        if (msg == 2) window->destroy();  // a procedure may destroy its own window
        return 0;
      });
  for (std::uint32_t msg : {1u, 2u, 3u}) EXPECT_TRUE(window->postMessage(msg, 0, 0));
  EXPECT_TRUE(seen.empty());  // nothing runs outside a pump
  loop.processMessages();
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));  // 3 was pending when the window went
  EXPECT_TRUE(window->destroyed());
  EXPECT_FALSE(window->postMessage(4, 0, 0));
}

}  // namespace
}  // namespace vesk
