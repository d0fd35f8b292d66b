#ifndef VELACORE_EXPORT_H
#define VELACORE_EXPORT_H

#include <VelaCore/MsvcClassGuard.h>

// VELACORE_API marks what libvelacore exports. Building the library defines VELACORE_BUILDING;
// a build that compiles the sources into one program (the unit tests) defines VELACORE_STATIC.
#if defined(VELACORE_STATIC)
#define VELACORE_API
#elif defined(_WIN32)
#if defined(VELACORE_BUILDING)
#define VELACORE_API __declspec(dllexport)
#else
#define VELACORE_API __declspec(dllimport)
#endif
#else
#define VELACORE_API __attribute__((visibility("default")))
#endif

#endif
