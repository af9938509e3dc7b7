#pragma once

// The recorder reaches the Meet-leave stop controller through this header.
#include "meetings/controllers/meet_leave_stop_controller.h"
