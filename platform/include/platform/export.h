// The one export macro: marks a function as part of a library's interface.
// Everything else is hidden (-fvisibility=hidden).
#pragma once

#define DVR_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define DVR_EXTERN_C extern "C"
#else
#define DVR_EXTERN_C
#endif

#define DVR_API DVR_EXTERN_C DVR_EXPORT
