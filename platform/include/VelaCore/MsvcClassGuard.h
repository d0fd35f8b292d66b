#ifndef VELACORE_MSVCCLASSGUARD_H
#define VELACORE_MSVCCLASSGUARD_H

/**
 * @file MsvcClassGuard.h
 * Included by every header of a C++ class of libvelacore and libvelacoresdk: it stops an MSVC
 * compile of them with an error.
 *
 * The Windows DLLs are built by mingw-w64, whose C++ names and layouts MSVC (and clang-cl, which
 * follows it) does not share: a program compiled by MSVC cannot use these classes, and would
 * only fail at link or at run time. Such a program uses the C interface instead: velacoresdk.h,
 * or velacoresdk.hpp for a C++ API over it. A build of the libraries by MSVC itself defines
 * VELACORESDK_MSVC_CLASSES, for its own sources and its clients.
 */
#if defined(_MSC_VER) && !defined(VELACORESDK_MSVC_CLASSES)
#error "The VelaCoreSDK C++ classes cannot be used from MSVC or clang-cl with the mingw-w64 DLLs: include <VelaCoreSDK/velacoresdk.hpp> (C++ over the C interface) and link velacoresdk.lib."
#endif

#endif
