// The start and stop sequences of the engine, and its maintenance timer.
#include "engine/engine.h"

#include <string>
#include <vector>

#include "base/counters.h"
#include "base/guard.h"
#include "base/log.h"
#include "base/mutex.h"
#include "crypto/session_key.h"
#include "engine/status_view.h"
#include "protocol/services.h"
#include "store/ad_store.h"

namespace engine_internal {

KeptState Kept;
// Start and stop come from the host one at a time; the pointer is also read
// by tests (engine_testing.cc).
Engine* Running = nullptr;

}  // namespace engine_internal

namespace {

using engine_internal::Kept;
using engine_internal::Running;

// An engine whose stop had to keep its memory (a thread given up, an
// operation that did not come back) is listed here for the rest of the
// process: whatever still uses it finds it, and it is never freed.
void KeepForever(Engine* engine) {
  static auto* kept = new std::vector<Engine*>;
  kept->push_back(engine);
}

// The engine the host's gauge reads look at: set once a start succeeded,
// cleared by the stop before it frees anything, under a lock of its own that
// only the reads and the start and stop take (never a request). It stands
// above the engine's lock order (base/mutex.h): a read takes the store, table,
// pool, catalogue, click table and log locks under it, and no engine lock is
// ever held when it is taken.
Mutex GaugeLock;
Engine* GaugeSource GUARDED_BY(GaugeLock) = nullptr;

bool ReadGauges(uint64_t* values, uint32_t count) {
  if (count < counters::kGaugeCount) return false;
  MutexLock hold(&GaugeLock);
  Engine* engine = GaugeSource;
  if (engine == nullptr || engine->parts() == nullptr) return false;
  EngineParts* parts = engine->parts();
  uint32_t registered = 0, downloading = 0;
  RSM_CountClients(engine->clients(), &registered, &downloading);
  values[counters::kClientsConnected] = registered;
  values[counters::kDownloadsOpen] = downloading;
  values[counters::kUploadsOpen] = parts->store != nullptr ? FDM_UploadsOpen(parts->store) : 0;
  values[counters::kBuffersInUse] = parts->buffers.InUse();
  values[counters::kCatalogueEntries] = parts->catalogue.RowCount();
  values[counters::kClickRows] = parts->clicks.RowCount();
  values[counters::kLogFileSize] = LOG_FileSize();
  return true;
}

// The host's status document: gathered under GaugeLock as the gauges are,
// so a stop never frees what it reads; handed to the host after the lock is
// left (the host's sink is never called with an engine lock held).
bool WriteStatus(PL_StatusAppend append, void* sink) {
  std::string document;
  {
    MutexLock hold(&GaugeLock);
    Engine* engine = GaugeSource;
    if (engine == nullptr || engine->parts() == nullptr) return false;
    document = ENG_StatusDocument(engine->clients(), engine->parts(), &Kept);
  }
  append(sink, document.data(), document.size());
  return true;
}

// Publishes a started engine to the counter block, or withdraws it.
void Publish(Engine* engine) {
  PL_CounterBlock* block = PL_SharedCounterBlock();
  if (engine != nullptr) {
    {
      MutexLock hold(&GaugeLock);
      GaugeSource = engine;
    }
    CNT_Add(counters::kEngineStarts);
    block->startedAt.store(PL_GetUnixTime(), std::memory_order_relaxed);
    block->up.store(1, std::memory_order_relaxed);
    block->gauges.store(ReadGauges, std::memory_order_release);
    block->status.store(WriteStatus, std::memory_order_release);
    return;
  }
  block->up.store(0, std::memory_order_relaxed);
  // A read that began holds the lock until it is done with the engine.
  MutexLock hold(&GaugeLock);
  GaugeSource = nullptr;
}

// One initialiser of the start sequence: its result, or 0 when it raised an
// exception (logged; the sequence goes on as if it had succeeded).
template <class F>
uint32_t InitStep(const char* warning, F&& init) {
  uint32_t result = 0;
  ZADS_Guard(warning, [&] { result = static_cast<uint32_t>(init()); });
  return result;
}

}  // namespace


Engine::Engine(KeptState* kept) : kept_(kept) { io_.clients = &clients_; }

Engine::~Engine() = default;

uint32_t Engine::Start() {
  parts_ = std::make_unique<EngineParts>(kept_->carryOver);
  EngineParts* parts = parts_.get();
  PROTO_SetServices(&parts->services);
  uint32_t failure = InitStep("Warning: RSM_Initialize_Exception is catched !\n",
                              [&] { return RSM_Initialize(&clients_, kClientSlots, &kept_->election); });
  if (failure == 0)
    failure = InitStep("Warning: FDM_Initialize_Exception is catched !\n",
                       [&] { return parts->buffers.Initialize(kPoolBuffers); });
  if (failure == 0)
    failure = InitStep("Warning: AVM_Initialize_Exception is catched !\n",
                       [&] { return parts->catalogue.Initialize(); });
  if (failure == 0)
    failure = InitStep("Warning: ADCM_Initialize_Exception is catched !\n",
                       [&] { return parts->clicks.Initialize(); });

  if (failure == 0) failure = FDM_CreateStore(&parts->store);
  if (failure == 0) {
    parts->services.store = parts->store;
    parts->services.election = &kept_->election;
    // A commit, delete or clear closes the files of the clients reading it.
    parts->store->releaseReaders = RSM_ReleaseStoreReaders;
    parts->store->releaseUser = &clients_;
    // Only an absent client's upload record may make room for another's.
    parts->store->ownerConnected = RSM_StoreOwnerConnected;
    // No upload resumes across a start: what an interrupted one left is
    // removed before the scan can read it.
    ZADS_Guard("Warning: FDM_RemoveLeftoverUploads_Exception is catched !\n",
               [&] { FDM_RemoveLeftoverUploads(parts->store); });
    ZADS_Guard("Warning: AVM_ProcessADSVersion_Exception is catched !\n",
               [&] { AVM_ProcessADSVersion(parts->store, &parts->catalogue, 0); });
    failure = NET_StartIoService(&io_);
  }
  if (failure == 0) {
    AEKM_SeedGenerator(PL_GetUnixTime());
    kept_->lastTickAt.store(PL_GetUnixTime(), std::memory_order_relaxed);
    // An id of 0 (no timer) leaves the engine without sweeps and re-arms.
    timerId_ = PL_TimeSetEvent(kTimerPeriodMs, 0, IOCM_OnTimer, reinterpret_cast<uintptr_t>(this));
    return 0;
  }

  LOG_Write("[20070315]: Closing ADS Io Data-Service....\n");
  Stop();
  return failure;
}

bool Engine::Stop() {
  io_.stopping.store(true);
  ZADS_Guard("Warning: IOCM_StopIoService_Exception is catched !\n", [&] { StopSteps(); });
  return io_.MayFree();
}

void Engine::StopSteps() {
  StopTimer();
  NET_StopIoService(&io_);
  if (parts_ != nullptr && parts_->store != nullptr) {
    parts_->store->releaseReaders = nullptr;
    parts_->store->ownerConnected = nullptr;
    parts_->store->releaseUser = nullptr;
  }
  // What a given-up thread, or an operation that did not come back, may
  // still use stays.
  if (!io_.MayFree()) return;
  RSM_Uninitialize(&clients_);
  PROTO_SetServices(nullptr);
  if (parts_ != nullptr) {
    kept_->carryOver = parts_->CarryOver();
    parts_.reset();  // the pool, the catalogue, the click table
  }
}

// The kill returns once no callback of the timer runs or can start, so the
// stop may free the client table right after. The engine never stops its
// timer from the timer's callback.
void Engine::StopTimer() {
  if (timerId_ == 0) return;
  PL_TimeKillEvent(timerId_);
  timerId_ = 0;
}

void Engine::OnTimerTick() {
  kept_->lastTickAt.store(PL_GetUnixTime(), std::memory_order_relaxed);
  if (++kept_->timerTicks == kRearmTicks) {
    TOK_RearmPermit(&kept_->election.clickSendPermit);
    TOK_RearmPermit(&kept_->election.externalDownloadPermit);
    kept_->timerTicks = 0;
  }
  ZADS_Guard("IOCM_OnTimer Exception is catched!\r\n",
             [&] { RSM_CheckIdleClients(&clients_); });
}

void PL_CALLBACK IOCM_OnTimer(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  reinterpret_cast<Engine*>(user)->OnTimerTick();
}

uint32_t IOCM_StartIoService() {
  if (Running != nullptr) return 0;  // one engine per process: it already serves
  auto* engine = new Engine(&Kept);
  Running = engine;
  const uint32_t failure = engine->Start();
  if (failure == 0) Publish(engine);
  if (failure != 0) {
    Running = nullptr;
    if (engine->io()->MayFree()) {
      delete engine;
    } else {
      KeepForever(engine);
    }
  }
  return failure;
}

void IOCM_StopIoService() {
  Engine* engine = Running;
  if (engine == nullptr) return;
  Publish(nullptr);
  const bool ended = engine->Stop();
  Running = nullptr;
  // An engine with a thread given up, or with an operation that did not
  // come back, stays allocated: that thread may run again, that operation
  // may still complete, and each must find what it used.
  if (ended) {
    delete engine;
  } else {
    KeepForever(engine);
  }
}
