// Identifiers of the update dialog, its controls and the embedded resources.
// The numbers are fixed: the code addresses controls by them.
#pragma once

#define IDD_FLASH           102

#define IDC_STATIC          -1
#define IDC_EXIT            1000
#define IDC_SEND            1001
#define IDC_CONFIG          1002
#define IDC_NET             1003
#define IDC_COMBOBOX        1004
#define IDC_HOSTBOX         1006
#define IDC_FACE            1007
#define IDC_HOSTTEXT        1020
#define IDC_COMBOTEXT       1021

#define IDB_FACE_SMILE      1010

#define IDI_APP             100

#define IDR_FIRMWARE        1009
