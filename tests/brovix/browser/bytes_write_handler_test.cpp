// The byte write handler: how its buffer grows, where seeks may go, and that
// later writes overwrite from a position seeked back to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "brovix/browser/bytes_write_handler.h"

namespace {

using client::BytesWriteHandler;

TEST(BytesWriteHandler, GrowsByTheLargerOfRequestAndStep) {
  CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(1024);
  const std::string bytes(5000, 'x');
  // Filling the buffer exactly still grows it, by the step: 1024 + 1024.
  EXPECT_EQ(handler->Write(bytes.data(), 1, 1024), 1024u);
  EXPECT_EQ(handler->Seek(0, SEEK_END), 0);
  EXPECT_EQ(handler->Tell(), 2048);
  // From the end of a full buffer, 10 bytes grow it by the step, 5000 by
  // themselves.
  EXPECT_EQ(handler->Write(bytes.data(), 10, 1), 1u);
  EXPECT_EQ(handler->Seek(0, SEEK_END), 0);
  EXPECT_EQ(handler->Tell(), 3072);
  EXPECT_EQ(handler->Write(bytes.data(), 1, 5000), 5000u);
  EXPECT_EQ(handler->Seek(0, SEEK_END), 0);
  EXPECT_EQ(handler->Tell(), 3072 + 5000);
  // Element size times count is what is written; the count is answered.
  CefRefPtr<BytesWriteHandler> small = new BytesWriteHandler(16);
  EXPECT_EQ(small->Write("abcdefgh", 4, 2), 2u);
  EXPECT_EQ(small->Tell(), 8);
  EXPECT_EQ(std::memcmp(small->GetData(), "abcdefgh", 8), 0);
}

TEST(BytesWriteHandler, SeeksWithinTheAllocatedSize) {
  const struct {
    int64_t offset;
    int whence;
    int result;
    int64_t position;  // after the seek, from 4
  } cases[] = {
      {100, SEEK_SET, 0, 100},                         // the exact allocated size
      {101, SEEK_SET, -1, 4},                          // one byte beyond
      {-1, SEEK_SET, -1, 4},   {50, SEEK_SET, 0, 50},  // beyond the written bytes
      {6, SEEK_CUR, 0, 10},    {-5, SEEK_CUR, -1, 4}, {96, SEEK_CUR, 0, 100}, {-10, SEEK_END, 0, 90},
      {10, SEEK_END, 0, 90},   {100, SEEK_END, 0, 0}, {101, SEEK_END, -1, 4}, {0, 3, -1, 4},
  };
  for (const auto& c : cases) {
    CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(100);
    ASSERT_EQ(handler->Write("abcd", 1, 4), 4u);
    EXPECT_EQ(handler->Seek(c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
    EXPECT_EQ(handler->Tell(), c.position) << c.offset << " whence " << c.whence;
  }
}

TEST(BytesWriteHandler, WritesAfterASeekBackOverwrite) {
  CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(8);
  ASSERT_EQ(handler->Write("hello world", 1, 11), 11u);
  ASSERT_EQ(handler->Seek(6, SEEK_SET), 0);
  ASSERT_EQ(handler->Write("WORLD", 1, 5), 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(handler->GetData()), 11), "hello WORLD");
  EXPECT_EQ(handler->Flush(), 0);
  EXPECT_FALSE(handler->MayBlock());
}

}  // namespace
