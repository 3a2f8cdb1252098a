// SHA-256 of a byte buffer, as the lowercase hex text that release sums and logs show.
#pragma once

static const int SHA256_HEX_SIZE = 65;     // 64 hex digits and the terminator

void sha256Hex(const void *data, unsigned long length, char hex[SHA256_HEX_SIZE]);
