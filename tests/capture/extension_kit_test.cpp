#include <gtest/gtest.h>

#include "capture/ExtensionKit.h"

namespace {

class CountingListener : public IExtensionKitListener {
 public:
  void OnExtensionReady() override { ++ready; }
  void OnExtensionClosed() override {}
  int ready = 0;
};

}  // namespace

TEST(ExtensionKit, ANewKitIsNotInitialised) {
  ExtensionKit kit;
  EXPECT_FALSE(kit.IsInitialized());
  EXPECT_FALSE(ExtensionKit::GetInstance()->IsInitialized());
  EXPECT_EQ(ExtensionKit::GetInstance(), ExtensionKit::GetInstance());
}

TEST(ExtensionKit, AListenerAddedTwiceIsCalledTwice) {
  ExtensionKit kit;
  CountingListener first, second;
  kit.AddListener(&first);
  kit.AddListener(&second);
  kit.AddListener(&first);
  const auto listeners = kit.Listeners();
  ASSERT_EQ(listeners, (std::vector<IExtensionKitListener*>{&first, &second, &first}));
  for (auto* l : listeners) l->OnExtensionReady();
  EXPECT_EQ(first.ready, 2);
  EXPECT_EQ(second.ready, 1);
}
