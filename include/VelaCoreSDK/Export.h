#ifndef VELACORESDK_EXPORT_H
#define VELACORESDK_EXPORT_H

/**
 * @file Export.h
 * VELACORESDK_API, the mark of the classes and C functions that libvelacoresdk exports; nothing
 * else is exported. Plain C too: velacoresdk.h includes it.
 *
 * A client needs to define nothing for the shared library. A client of the static library
 * defines VELACORESDK_STATIC (the CMake package and velacoresdk.pc do it for a static build),
 * so that the marks do not ask for imports. Building the library itself defines
 * VELACORESDK_BUILDING.
 */

#if defined(VELACORESDK_STATIC)
/** Empty in a static build: nothing is imported or exported. */
#define VELACORESDK_API
#elif defined(_WIN32)
#if defined(VELACORESDK_BUILDING)
#define VELACORESDK_API __declspec(dllexport)
#else
#define VELACORESDK_API __declspec(dllimport)
#endif
#else
/** Marks what libvelacoresdk exports: `__declspec(dllimport)` in a client on Windows
    (`dllexport` in the library), default visibility elsewhere, empty in a static build. */
#define VELACORESDK_API __attribute__((visibility("default")))
#endif

#endif
