/*
 * Checks that the VA-API video memory device, on a machine without a render node, fails every call
 * and leaves its outputs empty. A failed Open can be called again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/video_memory.h"

namespace {

TEST(VideoMemory, WithoutARenderNodeOpenFailsAndIsTriedAgain) {
  // The test relies on opening failing, so it cannot run where the node exists.
  if (std::filesystem::exists("/dev/dri/renderD128")) GTEST_SKIP() << "this machine has a render node";
  auto device = platform::MakeVaapiVideoMemoryDevice();
  EXPECT_EQ(device->NativeHandle(), nullptr);
  EXPECT_FALSE(device->Open(0));
  EXPECT_FALSE(device->Open(0));
  EXPECT_FALSE(device->Open(-1));
  EXPECT_EQ(device->NativeHandle(), nullptr);
  std::vector<uint32_t> ids;
  EXPECT_FALSE(device->CreateSurfaces(platform::SurfaceLayout::NV12, 64, 64, 2, &ids));
  EXPECT_TRUE(ids.empty());
  platform::MappedSurface mapped;
  EXPECT_FALSE(device->Map(1, &mapped));
}

}  // namespace
