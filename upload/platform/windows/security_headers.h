#pragma once

// The system's certificate and security package headers, which take the base Windows
// header first: kept in this order, unsorted.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <sspi.h>
#include <schannel.h>
// clang-format on
