// Identifier of the minimal dialog's one template.
#pragma once

#define IDD_MINIMAL 101
