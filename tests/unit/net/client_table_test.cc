// The client table driven directly: registration, reconnect, idle sweep,
// resource close, and releases that meet a busy worker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "protocol/election.h"
#include "net/client_table.h"
#include "net/io_ownership.h"
#include "store/buffer_pool.h"
#include "support/test_env.h"
#include "support/clients.h"

namespace {

uint32_t Address(int a, int b) {
  uint32_t out = 0;
  std::string text = "10.0." + std::to_string(a) + "." + std::to_string(b);
  PL_InetAddr(text.c_str(), &out);
  return out;
}

uint32_t Loopback(int last) {
  uint32_t out = 0;
  PL_InetAddr(("127.0.0." + std::to_string(last)).c_str(), &out);
  return out;
}

bool AllZero(const ClientContext* c) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(c);
  for (size_t i = 0; i < sizeof(*c); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A real connection: the client's end and the accepted end.
struct Connection {
  PL_SOCKET client = PL_INVALID_SOCKET;
  PL_SOCKET server = PL_INVALID_SOCKET;
};

class ClientTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RSM_Initialize(zads_test::TestClients(), 900, zads_test::Election()), 0u);
    ASSERT_EQ(pool_.Initialize(4), 0u);
  }
  void TearDown() override {
    RSM_Uninitialize(zads_test::TestClients());
    pool_.Uninitialize();
    if (listener_ != PL_INVALID_SOCKET) PL_CloseSocket(listener_);
    TOK_ReleaseUploadLock(zads_test::Election());
    PL_TestClock_Reset();
  }
  ClientContext* Add(uint32_t address) {
    return RSM_AddClient(zads_test::TestClients(), address, 0x1234, PL_INVALID_SOCKET);
  }
  Connection Connect(int from) {
    if (listener_ == PL_INVALID_SOCKET) {
      EXPECT_EQ(PL_SocketCreate(&listener_), 0u);
      EXPECT_EQ(PL_SocketBind(listener_, Loopback(1), 9465), 0u);
      EXPECT_EQ(PL_SocketListen(listener_, 15), 0u);
    }
    Connection c;
    EXPECT_EQ(PL_ClientConnect(Loopback(1), 9465, Loopback(from), 2000, &c.client), 0u);
    uint32_t addr = 0;
    uint16_t port = 0;
    EXPECT_EQ(PL_SocketAccept(listener_, &c.server, &addr, &port), 0u);
    return c;
  }
  // True when the peer of the client's end has closed it.
  static bool PeerClosed(PL_SOCKET client) {
    char b;
    size_t n = 1;
    uint32_t err = PL_ClientRecv(client, &b, 1, &n, 2000);
    return err != PL_WSAETIMEDOUT && (err != 0 || n == 0);
  }
  zads_test::DriveC drive_;
  BufferPool pool_;
  PL_SOCKET listener_ = PL_INVALID_SOCKET;
};

TEST_F(ClientTableTest, FullTableRefusesTheNextAddress) {
  for (int i = 0; i < 900; ++i) ASSERT_NE(Add(Address(i / 250 + 1, i % 250 + 1)), nullptr);
  EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 900u);
  EXPECT_EQ(Add(Address(9, 9)), nullptr);
  // A known address still gets its own slot back.
  EXPECT_EQ(Add(Address(1, 1)), &zads_test::TestClients()->slots[0]);
  EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 900u);
}

// A slot freed by a release and taken by another address keeps nothing of
// its last client: no resource name to be released by, no buffer, no lock,
// and no stamp (the first sweep past the limit releases a client never
// stamped).
TEST_F(ClientTableTest, ASlotTakenOverKeepsNothingOfItsLastClient) {
  ClientContext* a = Add(Address(1, 1));
  ASSERT_NE(a, nullptr);
  PROTO_SetResourceName(&a->session, "ad");
  a->session.transferBuffer = pool_.Get();
  ASSERT_TRUE(TOK_TakeUploadLock(zads_test::Election(), Address(1, 1)));
  PL_TestClock_SetTicks(5000);
  RSM_StampActive(a);
  RSM_RemoveClient(zads_test::TestClients(), a);
  EXPECT_EQ(pool_.InUse(), 0u);
  EXPECT_EQ(TOK_UploadLockHolder(zads_test::Election()), 0u);

  ClientContext* b = RSM_AddClient(zads_test::TestClients(), Address(1, 2), 0x5678, PL_INVALID_SOCKET);
  ASSERT_EQ(b, a);
  RSM_CloseResourceUser(zads_test::TestClients(), "ad");
  EXPECT_EQ(b->session.clientAddr, Address(1, 2)) << "released by its predecessor's name";
  EXPECT_FALSE(ZADS_FileOpen(b->session.fileHandle));
  PL_TestClock_SetTicks(kIdleLimitMs + 1);
  RSM_CheckIdleClients(zads_test::TestClients());
  EXPECT_EQ(b->session.clientAddr, 0u);
}

TEST_F(ClientTableTest, ReconnectTakesOverTheSameSlotAndFreesItsResources) {
  Connection first = Connect(2);
  ClientContext* c = RSM_AddClient(zads_test::TestClients(), Loopback(2), 1, first.server);
  ASSERT_NE(c, nullptr);
  c->session.transferBuffer = pool_.Get();
  ASSERT_TRUE(TOK_TakeUploadLock(zads_test::Election(), Loopback(2)));
  ASSERT_EQ(pool_.InUse(), 1u);

  Connection second = Connect(2);
  EXPECT_EQ(RSM_AddClient(zads_test::TestClients(), Loopback(2), 2, second.server), c);
  EXPECT_EQ(c->socket, second.server);
  EXPECT_EQ(c->session.transferBuffer, nullptr);
  EXPECT_EQ(pool_.InUse(), 0u);
  EXPECT_EQ(TOK_UploadLockHolder(zads_test::Election()), 0u);
  EXPECT_EQ(zads_test::Election()->uploadLockFlag.load(), 0);
  EXPECT_TRUE(PeerClosed(first.client));
  EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 1u);
  PL_ClientClose(first.client);
  PL_ClientClose(second.client);
}

TEST_F(ClientTableTest, ReleasedSlotIsZeroAndLowestFreeSlotIsTakenFirst) {
  ClientContext* a = Add(Address(1, 1));
  ClientContext* b = Add(Address(1, 2));
  ClientContext* c = Add(Address(1, 3));
  ASSERT_EQ(b, a + 1);
  ASSERT_EQ(c, a + 2);
  std::strcpy(a->session.resourceName, "x");
  RSM_RemoveClient(zads_test::TestClients(), a);
  RSM_RemoveClient(zads_test::TestClients(), c);
  EXPECT_TRUE(AllZero(a));
  EXPECT_TRUE(AllZero(c));
  RSM_RemoveClient(zads_test::TestClients(), a);  // already free: nothing happens
  RSM_RemoveClient(zads_test::TestClients(), nullptr);
  EXPECT_TRUE(AllZero(a));
  EXPECT_EQ(Add(Address(2, 1)), a);
  EXPECT_EQ(Add(Address(2, 2)), c);
}

TEST_F(ClientTableTest, IdleSweepReleasesOnlyBeyondTheLimit) {
  struct Case {
    uint32_t now;
    uint32_t lastActive;
    bool released;
  } cases[] = {
      {400000, 100000, false},               // exactly 300000
      {400001, 100000, true},                // one more
      {100, 0xFFFFFF00u, false},             // stamped just before the wrap
      {300000, 0xFFFFFFF0u, true},           // wrapped and idle too long
      {1000, 5000, false},                   // stamped after the reading
      {0x80000001u, 0, true},                // never stamped, past 2^31 ticks
      {0xFFFFFFF0u, 0, true},
      {400000, 0, true},
      {300000, 0, false},                    // never stamped, not yet past the limit
  };
  for (const Case& k : cases) {
    ClientContext* c = Add(Address(3, 1));
    ASSERT_NE(c, nullptr);
    c->lastActive = k.lastActive;
    PL_TestClock_SetTicks(k.now);
    RSM_CheckIdleClients(zads_test::TestClients());
    EXPECT_EQ(c->session.clientAddr == 0, k.released) << k.now << " " << k.lastActive;
    RSM_RemoveClient(zads_test::TestClients(), c);
  }
}

// A stamp taken when the tick count reads 0 is still a stamp: read just
// before the wrap, the sweep leaves that client alone.
TEST_F(ClientTableTest, StampAtTickZeroIsNotTakenForNeverStamped) {
  ClientContext* c = Add(Address(3, 2));
  ASSERT_NE(c, nullptr);
  PL_TestClock_SetTicks(0);
  RSM_StampActive(c);
  PL_TestClock_SetTicks(0xFFFFFFF0u);  // the sweep's reading, taken before the stamp
  RSM_CheckIdleClients(zads_test::TestClients());
  EXPECT_NE(c->session.clientAddr, 0u);
  PL_TestClock_SetTicks(kIdleLimitMs + 2);
  RSM_CheckIdleClients(zads_test::TestClients());
  EXPECT_EQ(c->session.clientAddr, 0u);
}

// Readers are matched by character: "\x81a" and "\x81A" are two names.
TEST_F(ClientTableTest, CloseResourceUserFoldsCaseByGbkCharacter) {
  struct Case {
    const char* reading;
    const char* closed;
    bool released;
  } cases[] = {
      {"\x81" "a", "\x81" "A", false},
      {"\x81" "a", "\x81" "a", true},
      {"\x81\x81" "a", "\x81\x81" "A", true},
      {"ab\xb9\xe3", "AB\xb9\xe3", true},
  };
  for (const Case& k : cases) {
    ClientContext* c = Add(Address(4, 9));
    ASSERT_NE(c, nullptr);
    PROTO_SetResourceName(&c->session, k.reading);
    RSM_CloseResourceUser(zads_test::TestClients(), k.closed);
    EXPECT_EQ(c->session.clientAddr == 0, k.released) << k.reading << " / " << k.closed;
    RSM_RemoveClient(zads_test::TestClients(), c);
  }
}

// Replacing or deleting a file releases every client that reads it.
TEST_F(ClientTableTest, CloseResourceUserReleasesEveryReaderIgnoringCase) {
  ClientContext* empty = Add(Address(4, 1));
  ClientContext* low = Add(Address(4, 2));
  ClientContext* high = Add(Address(4, 3));
  ClientContext* other = Add(Address(4, 4));
  PROTO_SetResourceName(&low->session, "clnupdatepak");
  PROTO_SetResourceName(&high->session, "ClnUpdatePak");
  PROTO_SetResourceName(&other->session, "Other");
  EXPECT_EQ(0u, RSM_CloseResourceUser(zads_test::TestClients(), ""));
  EXPECT_NE(empty->session.clientAddr, 0u);
  EXPECT_EQ(0u, RSM_CloseResourceUser(zads_test::TestClients(), "ClnUpdatePak"));
  EXPECT_NE(empty->session.clientAddr, 0u);
  EXPECT_EQ(low->session.clientAddr, 0u);
  EXPECT_EQ(high->session.clientAddr, 0u);
  EXPECT_NE(other->session.clientAddr, 0u);
  PROTO_SetResourceName(&other->session, nullptr);
  RSM_CloseResourceUser(zads_test::TestClients(), "Other");
  EXPECT_NE(other->session.clientAddr, 0u);
  PROTO_SetResourceName(&high->session, "a-name-longer-than-thirty-one-characters");
  EXPECT_EQ(std::strlen(high->session.resourceName), 31u);
}

// A worker is handling the client: a release from another thread closes the
// socket and leaves the record to the worker, which completes the release
// instead of posting.
TEST_F(ClientTableTest, ReleaseOfBusyContextIsCompletedByItsOwner) {
  Connection conn = Connect(5);
  ClientContext* c = RSM_AddClient(zads_test::TestClients(), Loopback(5), 1, conn.server);
  ASSERT_NE(c, nullptr);
  c->session.transferBuffer = pool_.Get();
  c->ioState = kIoHandling;
  std::strcpy(c->session.resourceName, "ad1");

  RSM_CloseResourceUser(zads_test::TestClients(), "AD1");
  EXPECT_EQ(c->session.clientAddr, Loopback(5));  // still there for its owner
  EXPECT_EQ(c->releasePending, 1);
  EXPECT_EQ(c->socket, PL_INVALID_SOCKET);
  EXPECT_TRUE(PeerClosed(conn.client));
  EXPECT_EQ(pool_.InUse(), 1u);  // the owner may still use it

  PL_TestClock_SetTicks(0x7FFFFFFF);
  RSM_CheckIdleClients(zads_test::TestClients());  // already pending: nothing more
  EXPECT_EQ(c->session.clientAddr, Loopback(5));

  TRN_PrepareHeaderReceive(c);
  NET_Continue(zads_test::TestClients(), c, TrnNext::kRecv);  // the owner is done: releases, no post
  EXPECT_TRUE(AllZero(c));
  EXPECT_EQ(pool_.InUse(), 0u);
  PL_ClientClose(conn.client);
}

// An outstanding operation: the file is closed at once so the store can
// replace it; the record waits for the failed completion.
TEST_F(ClientTableTest, ReleaseOfOutstandingContextClosesFileAtOnce) {
  ClientContext* c = Add(Address(6, 1));
  PL_HANDLE file = nullptr;  // any handle stands in for the open file
  ASSERT_EQ(PL_CreateEvent(true, false, nullptr, &file), 0u);
  c->session.fileHandle = file;
  c->ioState = kIoOutstanding;
  std::strcpy(c->session.resourceName, "ad2");
  RSM_CloseResourceUser(zads_test::TestClients(), "ad2");
  EXPECT_FALSE(ZADS_FileOpen(c->session.fileHandle));
  EXPECT_EQ(c->session.resourceName[0], '\0');
  EXPECT_EQ(c->releasePending, 1);
  EXPECT_FALSE(NET_BeginHandling(zads_test::TestClients(), c));  // the completion that follows
  EXPECT_TRUE(AllZero(c));
}

// A reconnect never makes the listener wait for a busy record: the old
// connection is closed and the new one waits on the slot until the owner
// has finished the release, then is admitted there (a header receive is
// posted on the engine's port).
class ReconnectTest : public ClientTableTest {
 protected:
  void SetUp() override {
    ClientTableTest::SetUp();
    ASSERT_EQ(PL_CreateIoCompletionPort(&zads_test::TestClients()->port), 0u);
  }
  void TearDown() override {
    ClientTableTest::TearDown();
    PL_CloseHandle(zads_test::TestClients()->port);
    zads_test::TestClients()->port = nullptr;
  }
};

TEST_F(ReconnectTest, BusyRecordHandsTheSlotToTheNewConnection) {
  Connection first = Connect(7);
  Connection second = Connect(7);
  ClientContext* c = RSM_AddClient(zads_test::TestClients(), Loopback(7), 1, first.server);
  c->ioState = kIoHandling;  // a worker handles its request
  ASSERT_TRUE(TOK_TakeUploadLock(zads_test::Election(), Loopback(7)));
  bool deferred = false;
  EXPECT_EQ(RSM_AddClient(zads_test::TestClients(), Loopback(7), 2, second.server, &deferred), c);
  EXPECT_TRUE(deferred);
  EXPECT_EQ(c->releasePending, 1);
  EXPECT_EQ(TOK_UploadLockHolder(zads_test::Election()), 0u);  // freed with the old connection
  EXPECT_TRUE(PeerClosed(first.client));
  NET_Continue(zads_test::TestClients(), c, TrnNext::kRecv);  // the owner finishes: the successor is admitted
  EXPECT_EQ(c->session.clientAddr, Loopback(7));
  EXPECT_EQ(c->socket, second.server);
  EXPECT_EQ(c->clientPort, 2);
  EXPECT_EQ(c->releasePending, 0);
  EXPECT_EQ(c->ioState, kIoOutstanding);
  EXPECT_EQ(RSM_RegisteredCount(zads_test::TestClients()), 1u);
  PL_ClientClose(first.client);
  PL_ClientClose(second.client);
}

TEST_F(ReconnectTest, SecondReconnectSupersedesTheWaitingOne) {
  Connection old = Connect(8);
  Connection first = Connect(8);
  Connection second = Connect(8);
  ClientContext* c = RSM_AddClient(zads_test::TestClients(), Loopback(8), 1, old.server);
  c->ioState = kIoOutstanding;  // its header receive is posted
  bool deferred = false;
  EXPECT_EQ(RSM_AddClient(zads_test::TestClients(), Loopback(8), 2, first.server, &deferred), c);
  EXPECT_TRUE(deferred);
  EXPECT_EQ(RSM_AddClient(zads_test::TestClients(), Loopback(8), 3, second.server, &deferred), c);
  EXPECT_TRUE(deferred);
  EXPECT_TRUE(PeerClosed(first.client));  // never admitted
  EXPECT_FALSE(NET_BeginHandling(zads_test::TestClients(), c));     // the old socket's failed completion
  EXPECT_EQ(c->socket, second.server);
  EXPECT_EQ(c->clientPort, 3);
  EXPECT_EQ(c->ioState, kIoOutstanding);
  for (PL_SOCKET s : {old.client, first.client, second.client}) PL_ClientClose(s);
}

// The sender of a store command has the file open itself: only its file is
// closed, and it keeps its connection (it gets its reply).
TEST_F(ClientTableTest, StoreCommandOfTheSenderClosesOnlyItsFile) {
  ClientContext* c = Add(Address(9, 1));
  c->ioState = kIoOutstanding;
  ASSERT_TRUE(NET_BeginHandling(zads_test::TestClients(), c));  // this thread handles its completion
  PL_HANDLE file = nullptr;
  ASSERT_EQ(PL_CreateEvent(true, false, nullptr, &file), 0u);  // any handle will do
  c->session.fileHandle = file;
  c->session.fileKind = kFileDownload;
  std::strcpy(c->session.resourceName, "ad3");
  EXPECT_EQ(0u, RSM_CloseResourceUser(zads_test::TestClients(), "ad3"));
  EXPECT_FALSE(ZADS_FileOpen(c->session.fileHandle));
  EXPECT_EQ(c->session.resourceName[0], '\0');
  EXPECT_EQ(c->session.clientAddr, Address(9, 1));
  EXPECT_EQ(c->releasePending, 0);
  NET_EndOperation(zads_test::TestClients(), c);
}

}  // namespace
