// Resource identifiers of VelmoJ2534LogMode.exe, shared by the resource script and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELMOJ2534LOGMODE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_UPDATE 129

#define IDC_RADIO_ON 1000
#define IDC_RADIO_OFF 1001
#define IDC_BUTTON_UPDATE 1002
#define IDC_PROGRESS 1003
#define IDC_REASON 1004
#define IDC_DOWNLOAD 1005

// System-menu command of the about box.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
