// The Win32 user-mode stand-in, all areas in one include, as programs written for Windows expect.
// Written for this project; the names of routines, types and constants are Windows' own, the
// implementation underneath is Linux.
#pragma once
#include "win32/base_types.h"
#include "win32/character_functions.h"
#include "win32/debug_output.h"
#include "win32/errors.h"
#include "win32/heap.h"
#include "win32/libraries.h"
#include "win32/message_box.h"
#include "win32/message_queue.h"
#include "win32/process.h"
#include "win32/session_end.h"
#include "win32/string_resources.h"
#include "win32/windows_and_classes.h"
