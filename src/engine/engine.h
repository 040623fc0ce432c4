// The engine: one object per run, built by the start sequence and ended by
// the stop sequence. It owns the client table, the I/O service and the
// maintenance timer, and wires the lower layers together (the store is told
// how to release a file's readers; the sessions how to set their names).
//
// What the system keeps across a stop and the next start (the election
// tokens' permits and upload lock, the timer's tick count) is not part of a
// run: it lives in one KeptState for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/parts.h"
#include "net/client_table.h"
#include "net/io_service.h"
#include "protocol/election.h"
#include "platform/platform.h"

constexpr uint32_t kClientSlots = 900;
constexpr uint32_t kPoolBuffers = 300;
// The maintenance timer: every five minutes the idle sweep, every twelfth
// tick (hourly) the re-arm of both permits.
constexpr uint32_t kTimerPeriodMs = 300000;
constexpr uint32_t kRearmTicks = 12;

struct KeptState {
  ElectionTokens election;
  // What the last run's tables left for the next one.
  EngineCarryOver carryOver;
  // Ticks of the maintenance timer since the last re-arm of the permits
  // (read by the status view on another thread).
  std::atomic<uint32_t> timerTicks{0};
  // PL_GetUnixTime of the last tick of the timer, or of the last start: the
  // next idle sweep is one period later.
  std::atomic<uint32_t> lastTickAt{0};
};

class Engine {
 public:
  explicit Engine(KeptState* kept);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The start sequence: 0, or the error of the step that failed (the engine
  // has then been stopped again).
  uint32_t Start();
  // The stop sequence. False when a thread did not end and was given up:
  // the engine must then not be destroyed, since that thread may still use
  // it.
  bool Stop();

  // One tick of the maintenance timer (the timer's callback calls it).
  void OnTimerTick();
  // Stops the timer: when it returns, no callback of it runs or can start.
  void StopTimer();

  ClientTableRecord* clients() { return &clients_; }
  IoService* io() { return &io_; }
  // The tables and the pool; null before the start made them and after the
  // stop destroyed them.
  EngineParts* parts() { return parts_.get(); }

 private:
  void StopSteps();

  KeptState* kept_;
  std::unique_ptr<EngineParts> parts_;
  ClientTableRecord clients_{};
  IoService io_;
  uint32_t timerId_ = 0;                 // 0 when no timer runs
};

// The running engine, null when none runs, and the state kept across
// starts: the start and stop sequences' own (engine.cc); the tests read them
// through ENG_Running and ENG_Kept.
namespace engine_internal {
extern KeptState Kept;
extern Engine* Running;
}  // namespace engine_internal

// For tests (engine_testing.cc, not in the shipped library).
Engine* ENG_Running();
KeptState* ENG_Kept();

// The start and stop sequences behind the exports: a start builds the
// running engine, a stop ends and destroys it.
uint32_t IOCM_StartIoService();
void IOCM_StopIoService();
// The maintenance timer's callback; `user` is the Engine.
void PL_CALLBACK IOCM_OnTimer(uint32_t id, uint32_t msg, uintptr_t user, uintptr_t dw1,
                              uintptr_t dw2);
