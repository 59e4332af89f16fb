// Visibility of the simulated capture-card library's functions.
#pragma once

#ifdef __cplusplus
#define DVR_CARDSIM_API extern "C" __attribute__((visibility("default")))
#else
#define DVR_CARDSIM_API __attribute__((visibility("default")))
#endif
