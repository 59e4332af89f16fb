// Memory below 4 GiB, for buffers whose address travels in a 32-bit field of
// a driver packet or record (register windows, status blocks, DMA memory,
// frame buffers). Page-aligned and zero-filled.
#pragma once

#include "platform/kernel_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

DVR_KERNEL_API void* DvrAllocLow(size_t bytes);
DVR_KERNEL_API BOOL DvrFreeLow(void* memory);
// Size of a block from DvrAllocLow, 0 for anything else.
DVR_KERNEL_API size_t DvrLowSize(const void* memory);
DVR_KERNEL_API uint32_t DvrLowAddress(const void* memory);

#ifdef __cplusplus
}
#endif
