// Transfer buffer pool: first-fit order, heap fallback and its return, the
// heap failing, and data surviving a return.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "store/buffer_pool.h"

namespace {

class BufferPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PL_TestFault_Reset();
    for (uint8_t* b : out_) FDM_FreeBuffer(b);
    pool_.Uninitialize();
  }
  uint8_t* Take() {
    uint8_t* b = pool_.Get();
    if (b != nullptr) out_.push_back(b);
    return b;
  }
  void GiveBack(uint8_t* b) {
    std::erase(out_, b);
    FDM_FreeBuffer(b);
  }
  BufferPool pool_;
  std::vector<uint8_t*> out_;
};

constexpr uint32_t kPoolSize = 300;

TEST_F(BufferPoolTest, HandsOutPoolBlocksInOrderThenHeapBlocks) {
  ASSERT_EQ(0u, pool_.Initialize(kPoolSize));
  uint8_t* first = Take();
  ASSERT_NE(nullptr, first);
  for (uint32_t i = 1; i < kPoolSize; ++i) {
    ASSERT_EQ(first + i * sizeof(TransferBuffer), Take()) << "block " << i;
  }
  EXPECT_EQ(kPoolSize, pool_.InUse());

  uint8_t* const poolEnd = first + kPoolSize * sizeof(TransferBuffer);
  auto inPool = [&](uint8_t* b) { return b >= first && b < poolEnd; };
  uint8_t* heap = Take();
  ASSERT_NE(nullptr, heap);
  EXPECT_FALSE(inPool(heap));
  EXPECT_EQ(kPoolSize, pool_.InUse());

  // A returned heap block is freed; it never joins the pool.
  GiveBack(heap);
  uint8_t* heap2 = Take();
  ASSERT_NE(nullptr, heap2);
  EXPECT_FALSE(inPool(heap2));

  // A returned pool block is the next one handed out.
  uint8_t* block5 = first + 5 * sizeof(TransferBuffer);
  GiveBack(block5);
  EXPECT_EQ(kPoolSize - 1, pool_.InUse());
  EXPECT_EQ(block5, Take());
}

TEST_F(BufferPoolTest, LowestFreeBlockWins) {
  ASSERT_EQ(0u, pool_.Initialize(4));
  uint8_t* b[4];
  for (auto& x : b) x = Take();
  GiveBack(b[3]);
  GiveBack(b[1]);
  EXPECT_EQ(b[1], Take());
  EXPECT_EQ(b[3], Take());
}

TEST_F(BufferPoolTest, BufferKeepsItsDataWhenHandedOutAgain) {
  ASSERT_EQ(0u, pool_.Initialize(2));
  uint8_t* b = Take();
  std::memset(b, 0x5A, kTransferBufferSize);
  GiveBack(b);
  uint8_t* again = Take();
  ASSERT_EQ(b, again);
  EXPECT_EQ(0x5A, again[0]);
  EXPECT_EQ(0x5A, again[kTransferBufferSize - 1]);
}

TEST_F(BufferPoolTest, HeapFailureGivesNullAndTheNextCallRecovers) {
  ASSERT_EQ(0u, pool_.Initialize(1));
  ASSERT_NE(nullptr, Take());
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(nullptr, Take());
  EXPECT_NE(nullptr, Take());
}

TEST_F(BufferPoolTest, FailedPoolAllocationIsInsufficientBuffer) {
  PL_TestFault_Arm(PL_FAULT_ALLOC, 1, PL_ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PL_ERROR_INSUFFICIENT_BUFFER, pool_.Initialize(kPoolSize));
  EXPECT_EQ(0u, pool_.InUse());
  // Without a pool every buffer comes from the heap and goes back to it.
  uint8_t* b = Take();
  EXPECT_NE(nullptr, b);
}

TEST_F(BufferPoolTest, NullReturnAndSecondUninitializeAreHarmless) {
  ASSERT_EQ(0u, pool_.Initialize(3));
  FDM_FreeBuffer(nullptr);
  EXPECT_EQ(0u, pool_.InUse());
  pool_.Uninitialize();
  pool_.Uninitialize();
  // A new pool starts with every block free.
  ASSERT_EQ(0u, pool_.Initialize(3));
  EXPECT_EQ(0u, pool_.InUse());
}

TEST_F(BufferPoolTest, ConcurrentTakersNeverShareABlock) {
  constexpr int kThreads = 4, kRounds = 2000;
  ASSERT_EQ(0u, pool_.Initialize(3));  // fewer blocks than takers: the heap joins in
  std::vector<std::thread> workers;
  std::vector<int> clashes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([this, t, &clashes] {
      for (int i = 0; i < kRounds; ++i) {
        uint8_t* b = pool_.Get();
        if (b == nullptr) continue;
        b[0] = static_cast<uint8_t>(t);
        b[kTransferBufferSize - 1] = static_cast<uint8_t>(i);
        if (b[0] != t || b[kTransferBufferSize - 1] != static_cast<uint8_t>(i)) ++clashes[t];
        FDM_FreeBuffer(b);
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int c : clashes) EXPECT_EQ(0, c);
  EXPECT_EQ(0u, pool_.InUse());
}

}  // namespace
