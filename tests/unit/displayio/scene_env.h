// An interpreter for the displayio tests: programs run in the main module's globals (a root of
// the collector), so the scenes they leave there stay alive while C++ renders them.
#pragma once

#include <string>

#include "py/obj.h"
#include "shared-module/displayio/Group.h"

void scene_env_start();
void scene_env_stop();
// Runs source; "" on success, else the exception's repr.
std::string scene_run(const char *source);
// A global of the main module (OV_OBJ_NULL when absent).
ov_obj_t scene_global(const char *name);
// The native Group held by a global.
displayio_group_t *scene_group(const char *name);
