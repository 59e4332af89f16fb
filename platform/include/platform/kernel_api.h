// Visibility of the process-wide DvrKernel library's functions.
#pragma once

#ifdef __cplusplus
#define DVR_KERNEL_API extern "C" __attribute__((visibility("default")))
#else
#define DVR_KERNEL_API __attribute__((visibility("default")))
#endif
