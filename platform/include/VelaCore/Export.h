#ifndef VELACORE_EXPORT_H
#define VELACORE_EXPORT_H

/**
 * @file Export.h
 * VELACORE_API, the mark of what libvelacore, the platform library, exports.
 *
 * A client needs to define nothing for the shared library. A client of the static library
 * defines VELACORE_STATIC (the CMake package and velacoresdk.pc do it for a static build).
 * Building the library itself defines VELACORE_BUILDING.
 */

#include <VelaCore/MsvcClassGuard.h>

#if defined(VELACORE_STATIC)
/** Empty in a static build: nothing is imported or exported. */
#define VELACORE_API
#elif defined(_WIN32)
#if defined(VELACORE_BUILDING)
#define VELACORE_API __declspec(dllexport)
#else
#define VELACORE_API __declspec(dllimport)
#endif
#else
/** Marks what libvelacore exports: `__declspec(dllimport)` in a client on Windows
    (`dllexport` in the library), default visibility elsewhere, empty in a static build. */
#define VELACORE_API __attribute__((visibility("default")))
#endif

#endif
