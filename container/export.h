// The hosting library's export mark: libkivcontainer is built with hidden
// visibility, and only what carries this mark is its interface.
#pragma once

#define KIV_CONTAINER_API __attribute__((visibility("default")))
