// Resource and control ids of the sample dialog, shared by ZUVQEX_Sample.rc and the window code (the
// resource compilers read only #define). The window code asserts they equal the model's ids.
#define IDS_ABOUTBOX 101
#define IDD_ZUVQEX_SAMPLE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_LIST_ROW 130

#define IDC_BTN_STEP 1000
#define IDC_LIST_DEVICES 1008
#define IDC_EDIT_FBF 1009
#define IDC_EDIT_FILE 1011
#define IDC_BTN_BROWSE_FILE 1012
#define IDC_BTN_BROWSE_FBF 1013
#define IDC_BTN_BROWSE_FLASHER 1014
#define IDC_EDIT_FLASHER 1015
#define IDC_BTN_INITIALIZE_BL 1018
#define IDC_BTN_TERMINATE_BL 1033
#define IDC_RADIO_READ_BLF 1038
#define IDC_RADIO_FBF 1039
#define IDC_STATIC_FLASHER 1040
#define IDC_STATIC_FBF 1041
#define IDC_RADIO_UPLOAD 1042
#define IDC_STATIC_FILE 1043
#define IDC_RADIO_MAKE_ZIP 1044
#define IDC_RADIO_ZIP_DOWNLOAD 1045
#define IDC_EDIT_BAD_BLOCKS_RATE 1046
#define IDC_CHECK_OBM_NOT_BOOT 1047
#define IDC_PROGRESS_BAR 103
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDM_ABOUTBOX 0x0010
