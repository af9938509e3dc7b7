#pragma once

// The recorder reaches the detector through this header.
#include "meetings/controllers/meeting_detector.h"
