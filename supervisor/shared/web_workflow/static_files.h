// The web workflow's static pages, gzip-compressed at build time (tools/embed_static.py) into one
// read-only table.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
    const char *path;     // request path
    const uint8_t *data;  // gzip stream, served as it is stored
    size_t length;
    const char *content_type;
    bool public_get;  // served for GET at its path without authentication
} web_static_file_t;

// The resource at a request path, or null.
const web_static_file_t *web_static_lookup(const char *path);
