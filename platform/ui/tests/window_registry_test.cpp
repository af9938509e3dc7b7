/*
 * Opens windows through a registry with counting factories, to show when a window is reused and
 * when it is made again. The first test hides a window and reopens it; the second destroys one
 * behind the registry's back.
 */
#include <gtest/gtest.h>

#include <QWindow>

#include "platform/ui/window_registry.h"

namespace {

TEST(WindowRegistry, OneWindowPerIdentifierCreatedOnceSizedByItsSceneAndRaisedAgain) {
  platform::ui::WindowRegistry registry;
  int made = 0;
  registry.registerScene("main", {QStringLiteral("ostrel レコーダー"), QSize(1040, 560), [&] {
                                    ++made;
                                    return new QWindow();
                                  }});
  // A default-constructed QSize is invalid, so opening this scene skips the resize.
  registry.registerScene("setup", {QStringLiteral("セットアップ"), QSize(), [&] { return new QWindow(); }});

  QWindow* first = registry.open("main");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title(), QStringLiteral("ostrel レコーダー"));
  EXPECT_EQ(first->size(), QSize(1040, 560));
  EXPECT_TRUE(first->isVisible());

  // Hiding keeps the object alive, so the next open must return the same pointer without calling
  // the factory.
  first->hide();
  EXPECT_FALSE(registry.hasVisibleWindows());
  QWindow* second = registry.open("main");
  EXPECT_EQ(second, first);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(second->isVisible());
  EXPECT_TRUE(registry.hasVisibleWindows());

  EXPECT_NE(registry.open("setup"), first);
  EXPECT_EQ(registry.open("unknown"), nullptr);
}

TEST(WindowRegistry, AWindowDestroyedElsewhereIsMadeAnewOnTheNextOpen) {
  platform::ui::WindowRegistry registry;
  int made = 0;
  registry.registerScene("terms", {QStringLiteral("用語"), QSize(420, 520), [&] {
                                     ++made;
                                     return new QWindow();
                                   }});
  // The caller's delete clears the registry's QPointer, which makes the lookup below return null
  // and the next open call the factory again.
  delete registry.open("terms");
  EXPECT_EQ(registry.window("terms"), nullptr);
  EXPECT_NE(registry.open("terms"), nullptr);
  EXPECT_EQ(made, 2);
}

}  // namespace
