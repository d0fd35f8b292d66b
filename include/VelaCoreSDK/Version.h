#ifndef VELACORESDK_VERSION_H
#define VELACORESDK_VERSION_H

/**
 * @file Version.h
 * The version of the SDK headers that a program is compiled against, for C and C++ (plain
 * C99, included by velacoresdk.h). The library that the program runs with reports its own:
 * vela_library_version() and vela_library_version_number() in C,
 * ApplicationVersion::GetSdkVersion() in C++. The two differ when a newer library of the same
 * major version is installed under an older program.
 *
 * This file is the one place that holds the version: the build, the packages and the Windows
 * version resource take it from here.
 */

/** The first number: it changes when a program built against older headers can no longer run
    with the library (the number in the shared library's name, libvelacoresdk.so.3). */
#define VELACORESDK_VERSION_MAJOR 3
/** The second number (0 to 99). */
#define VELACORESDK_VERSION_MINOR 1
/** The third number (0 to 99). */
#define VELACORESDK_VERSION_PATCH 2
/** The fourth number (0 to 99). */
#define VELACORESDK_VERSION_TWEAK 0

/** The version as text, the four numbers joined by dots. */
#define VELACORESDK_VERSION_STRING "3.1.2.0"

/**
 * One number for four parts, in the form that VELACORESDK_VERSION and
 * vela_library_version_number() use: major * 1000000 + minor * 10000 + patch * 100 + tweak, so
 * that 3.1.2.0 is 3010200 and numbers compare in version order. An int expression.
 */
#define VELACORESDK_MAKE_VERSION(major, minor, patch, tweak) \
    ((major)*1000000 + (minor)*10000 + (patch)*100 + (tweak))

/**
 * The headers' version as one number (3010200 for 3.1.2.0), for tests in the preprocessor:
 * `#if VELACORESDK_VERSION >= VELACORESDK_MAKE_VERSION(3, 1, 0, 0)`.
 */
#define VELACORESDK_VERSION                                                        \
    VELACORESDK_MAKE_VERSION(VELACORESDK_VERSION_MAJOR, VELACORESDK_VERSION_MINOR, \
                             VELACORESDK_VERSION_PATCH, VELACORESDK_VERSION_TWEAK)

#endif
