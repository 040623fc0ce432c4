/* zads: the ad server engine of an internet cafe.
 *
 * The engine library exports two functions. The host process loads the
 * library, initialises its sockets (WSAStartup on Windows), calls
 * ZADS_StartTrevik to start the engine and ZADS_StopTrevik to stop it, and
 * must stop the engine before it unloads the library. Start may follow stop
 * again in the same process.
 */
#ifndef ZADS_ENGINE_H
#define ZADS_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZADS_BUILDING_ENGINE)
#define ZADS_EXPORT __declspec(dllexport)
#else
#define ZADS_EXPORT __declspec(dllimport)
#endif
#define ZADS_CALL __cdecl
#else
#define ZADS_EXPORT __attribute__((visibility("default")))
#define ZADS_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the engine: 0 when it runs, otherwise the Win32 error code of the
 * start step that failed (the engine has then been stopped again). */
ZADS_EXPORT int32_t ZADS_CALL ZADS_StartTrevik(void);

/* Stops the engine; harmless when it does not run. Always 0. */
ZADS_EXPORT int32_t ZADS_CALL ZADS_StopTrevik(void);

/* Name of the named event the host creates and the engine signals to ask
 * for a restart. */
#define ZADS_ENGINE_EVENT_NAME "Global\\__ADS_ENGINE_EVENT__"

#ifdef __cplusplus
}
#endif

#endif
