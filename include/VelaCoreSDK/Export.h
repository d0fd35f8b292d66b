#ifndef VELACORESDK_EXPORT_H
#define VELACORESDK_EXPORT_H

// VELACORESDK_API marks the classes and C functions that libvelacoresdk exports; nothing else
// is exported. Plain C too: velacoresdk.h includes it.
// Building the library defines VELACORESDK_BUILDING; a build that compiles the sources into one
// program (the unit tests) defines VELACORESDK_STATIC.
#if defined(VELACORESDK_STATIC)
#define VELACORESDK_API
#elif defined(_WIN32)
#if defined(VELACORESDK_BUILDING)
#define VELACORESDK_API __declspec(dllexport)
#else
#define VELACORESDK_API __declspec(dllimport)
#endif
#else
#define VELACORESDK_API __attribute__((visibility("default")))
#endif

#endif
