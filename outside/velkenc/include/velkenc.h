/* Velkenc: the MPEG-4 part 2 video encoder behind the recorder's codec 0
 * (FOURCC "Z264"), offering the Xvid encoder interface under the ZRH264_
 * prefix.
 *
 * Every record starts with an interface version word; Velkenc accepts
 * ZRH264_VERSION and refuses others with ZRH264_ERR_VERSION. Records hold
 * 32-bit words and native pointers, in the order the interface defines.
 *
 * What Velkenc adds to a plain Xvid-API encoder:
 *  - the global initialisation runs once per process, whoever calls first;
 *  - a block map may ride in plane 2 of a YUY2 input picture (one 16-bit
 *    value per 8x8 luma block, stride[1] = map length in bytes + 1); its
 *    length is checked (the picture is refused when it is wrong);
 *  - the output buffer's length is honoured: a frame longer than `length`
 *    is refused with ZRH264_ERR_LENGTH and nothing is written to the
 *    buffer (the encoder still counts the frame as coded, so the caller asks
 *    for a key frame next); -1 keeps the Xvid meaning "unknown", the caller
 *    then vouches for room for the worst frame;
 *  - the statistics' third error sum (sse_v) carries the frame's cost word:
 *    the encode call's wall time in microseconds x 4 / the processors the
 *    process may run on (its affinity mask), packed as
 *    hi * 100000 + lo, so that a
 *    contended CPU raises it;
 *  - three VOP flag bits of its own pick cheaper searches
 *    (ZRH264_VOP_FULLPEL, ZRH264_VOP_FASTREFINE, ZRH264_VOP_QUICKSEARCH),
 *    so that the encoder presets form a ladder of speeds.
 */
#ifndef VELKENC_H
#define VELKENC_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELKENC_BUILDING)
#define VELKENC_API __attribute__((visibility("default")))
#else
#define VELKENC_API
#endif

#define ZRH264_MAKE_VERSION(a, b, c) ((((a)&0xff) << 16) | (((b)&0xff) << 8) | ((c)&0xff))
#define ZRH264_VERSION ZRH264_MAKE_VERSION(6, 7, 8) /* 0x060708 */

/* Results. */
#define ZRH264_ERR_FAIL -1    /* general fault */
#define ZRH264_ERR_MEMORY -2  /* out of memory */
#define ZRH264_ERR_FORMAT -3  /* a record or picture is malformed */
#define ZRH264_ERR_VERSION -4 /* record version not supported */
#define ZRH264_ERR_END -5     /* end of stream */
#define ZRH264_ERR_LENGTH -6  /* the coded frame is longer than the output buffer */

/* Colour spaces of an input picture. */
#define ZRH264_CSP_PLANAR (1 << 0)
#define ZRH264_CSP_I420 (1 << 1)
#define ZRH264_CSP_YV12 (1 << 2)
#define ZRH264_CSP_YUY2 (1 << 3)
#define ZRH264_CSP_UYVY (1 << 4)
#define ZRH264_CSP_YVYU (1 << 5)
#define ZRH264_CSP_NULL (1 << 14) /* no picture */
#define ZRH264_CSP_VFLIP (1u << 31)

typedef struct {
  int csp;
  void* plane[4];
  int stride[4];
} zrh264_image_t;

/* Global operations. */
#define ZRH264_GBL_INIT 0
#define ZRH264_GBL_INFO 1
#define ZRH264_GBL_CONVERT 2

#define ZRH264_CPU_FORCE (1u << 31) /* with no other bit: plain code */

typedef struct {
  int version;
  unsigned int cpu_flags; /* 0: detect the processor */
  int debug;
} zrh264_gbl_init_t;

typedef struct {
  int version;
  int actual_version;   /* out: the encoder core's own version */
  const char* build;    /* out */
  unsigned int cpu_flags; /* out: detected processor features */
  int num_threads;      /* out */
} zrh264_gbl_info_t;

typedef struct {
  int version;
  zrh264_image_t input;
  zrh264_image_t output;
  int width;
  int height;
  int interlacing;
} zrh264_gbl_convert_t;

VELKENC_API int ZRH264_global(void* handle, int opt, void* param1, void* param2);

/* Encoder operations. */
#define ZRH264_ENC_CREATE 0  /* param1: zrh264_enc_create_t; 0 on success */
#define ZRH264_ENC_DESTROY 1 /* 0 on success */
#define ZRH264_ENC_ENCODE 2  /* param1: zrh264_enc_frame_t, param2: zrh264_enc_stats_t or 0;
                                returns the bytes written, negative on failure */

VELKENC_API int ZRH264_encore(void* handle, int opt, void* param1, void* param2);

/* Profiles. */
#define ZRH264_PROFILE_AS_L4 0xf4

/* Zones. */
#define ZRH264_ZONE_QUANT (1 << 0)  /* increment / base is the quantiser */
#define ZRH264_ZONE_WEIGHT (1 << 1) /* increment / base weighs the bit rate */

typedef struct {
  int frame;
  int mode;
  int increment;
  int base;
} zrh264_enc_zone_t;

/* Plug-ins: listed by address at creation, never called by the caller. */
typedef int(zrh264_plugin_func)(void* handle, int opt, void* param1, void* param2);

typedef struct {
  zrh264_plugin_func* func;
  void* param;
} zrh264_enc_plugin_t;

VELKENC_API zrh264_plugin_func ZRH264_plugin_single;      /* single-pass rate control */
VELKENC_API zrh264_plugin_func ZRH264_plugin_2pass1;      /* two-pass, first pass */
VELKENC_API zrh264_plugin_func ZRH264_plugin_2pass2;      /* two-pass, second pass */
VELKENC_API zrh264_plugin_func ZRH264_plugin_lumimasking; /* luminance masking */
VELKENC_API zrh264_plugin_func ZRH264_plugin_dump;        /* picture dump */

typedef struct {
  int version;
  int bitrate; /* bit/s */
  int reaction_delay_factor;
  int averaging_period;
  int buffer;
} zrh264_plugin_single_t;

typedef struct {
  int version;
  char* filename;
} zrh264_plugin_2pass1_t;

typedef struct {
  int version;
  int bitrate;
  char* filename;
  int keyframe_boost;
  int curve_compression_high;
  int curve_compression_low;
  int overflow_control_strength;
  int max_overflow_improvement;
  int max_overflow_degradation;
  int kfreduction;
  int kfthreshold;
  int container_frame_overhead;
  int vbv_size;
  int vbv_initial;
  int vbv_maxrate;
  int vbv_peakrate;
} zrh264_plugin_2pass2_t;

typedef struct {
  int version;
  int method; /* 0 luminance masking, 1 variance masking */
} zrh264_plugin_lumimasking_t;

typedef struct {
  int version;
  int profile;
  int width;
  int height;
  int num_zones;
  zrh264_enc_zone_t* zones;
  int num_plugins;
  zrh264_enc_plugin_t* plugins;
  int num_threads;
  int max_bframes;
  int global;
  int fincr;
  int fbase;
  int max_key_interval;
  int frame_drop_ratio;
  int bquant_ratio;
  int bquant_offset;
  int min_quant[3];
  int max_quant[3];
  void* handle; /* out: the new encoder */
  int start_frame_num;
  int num_slices;
} zrh264_enc_create_t;

/* Frame types. */
#define ZRH264_TYPE_AUTO 0
#define ZRH264_TYPE_IVOP 1
#define ZRH264_TYPE_PVOP 2
#define ZRH264_TYPE_BVOP 3

/* Output flags of a frame record. */
#define ZRH264_KEYFRAME (1 << 1)

/* VOP flags. */
#define ZRH264_VOP_HALFPEL (1 << 1)
#define ZRH264_VOP_INTER4V (1 << 2)
#define ZRH264_VOP_TRELLISQUANT (1 << 3)
#define ZRH264_VOP_CHROMAOPT (1 << 4)
#define ZRH264_VOP_HQACPRED (1 << 7)
/* Velkenc's own speed bits. */
#define ZRH264_VOP_FULLPEL (1 << 11)     /* whole-pixel vectors only */
#define ZRH264_VOP_FASTREFINE (1 << 14)  /* cheap sub-pixel refinement, none for 8x8 */
#define ZRH264_VOP_QUICKSEARCH (1 << 15) /* plain diamond search, no refinement */

/* Motion flags. */
#define ZRH264_ME_ADVANCEDDIAMOND16 (1 << 0)
#define ZRH264_ME_ADVANCEDDIAMOND8 (1 << 1)
#define ZRH264_ME_USESQUARES16 (1 << 2)
#define ZRH264_ME_USESQUARES8 (1 << 3)
#define ZRH264_ME_HALFPELREFINE16 (1 << 4)
#define ZRH264_ME_HALFPELREFINE8 (1 << 6)
#define ZRH264_ME_EXTSEARCH16 (1 << 10)
#define ZRH264_ME_EXTSEARCH8 (1 << 11)
#define ZRH264_ME_CHROMA_PVOP (1 << 12)
#define ZRH264_ME_CHROMA_BVOP (1 << 13)

typedef struct {
  int version;
  int vol_flags;
  unsigned char* quant_intra_matrix;
  unsigned char* quant_inter_matrix;
  int par;
  int par_width;
  int par_height;
  int fincr;
  int vop_flags;
  int motion;
  zrh264_image_t input;
  int type;  /* ZRH264_TYPE_AUTO or ZRH264_TYPE_IVOP to force a key frame */
  int quant; /* 0: rate control decides */
  int bframe_threshold;
  void* bitstream; /* output buffer */
  int length;      /* output buffer length in bytes, -1 unknown */
  int out_flags;   /* out: ZRH264_KEYFRAME */
} zrh264_enc_frame_t;

typedef struct {
  int version;
  int type;
  int quant;
  int vol_flags;
  int vop_flags;
  int length;
  int hlength;
  int kblks; /* intra blocks */
  int mblks; /* inter blocks */
  int ublks; /* not-coded blocks */
  int sse_y;
  int sse_u;
  int sse_v; /* Velkenc: the frame's cost word */
} zrh264_enc_stats_t;

#ifdef __cplusplus
}
#endif

#endif /* VELKENC_H */
