// Writing the payload the plain way, for comparison with a cold start: one directory,
// then each file created, written chunk by chunk from the image, closed.
#pragma once

// Creates dir and writes every payload record into it; 0, or -1 on any failure.
int plain_write_payload(const char* dir);
// Total bytes of the payload.
unsigned long long payload_bytes();
