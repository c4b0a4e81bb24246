#pragma once

// VEXALO_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer (GCC or clang), else 0. Such a
// build runs several times slower, keeps its own heap and cannot run under an address-space
// limit.
#if defined(__SANITIZE_ADDRESS__)
#define VEXALO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXALO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VEXALO_ADDRESS_SANITIZER
#define VEXALO_ADDRESS_SANITIZER 0
#endif
