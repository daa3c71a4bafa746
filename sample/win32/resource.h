// Resource and control ids of the sample dialog, shared by ZUVQEX_Sample.rc and the window code (the
// resource compilers read only #define). The window code asserts they equal the model's ids.
#define RC_IDS_ABOUTBOX 101
#define RC_IDD_ZUVQEX_SAMPLE_DIALOG 102
#define RC_IDR_MAINFRAME 128
#define RC_IDB_LIST_ROW 130

#define RC_IDC_BTN_STEP 1000
#define RC_IDC_LIST_DEVICES 1008
#define RC_IDC_EDIT_FBF 1009
#define RC_IDC_EDIT_FILE 1011
#define RC_IDC_BTN_BROWSE_FILE 1012
#define RC_IDC_BTN_BROWSE_FBF 1013
#define RC_IDC_BTN_BROWSE_FLASHER 1014
#define RC_IDC_EDIT_FLASHER 1015
#define RC_IDC_BTN_INITIALIZE_BL 1018
#define RC_IDC_BTN_TERMINATE_BL 1033
#define RC_IDC_RADIO_READ_BLF 1038
#define RC_IDC_RADIO_FBF 1039
#define RC_IDC_STATIC_FLASHER 1040
#define RC_IDC_STATIC_FBF 1041
#define RC_IDC_RADIO_UPLOAD 1042
#define RC_IDC_STATIC_FILE 1043
#define RC_IDC_RADIO_MAKE_ZIP 1044
#define RC_IDC_RADIO_ZIP_DOWNLOAD 1045
#define RC_IDC_EDIT_BAD_BLOCKS_RATE 1046
#define RC_IDC_CHECK_OBM_NOT_BOOT 1047
#define RC_IDC_PROGRESS_BAR 103
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define RC_IDM_ABOUTBOX 0x0010
