// The face's signal lives in this target's meta-object code.
#include "transcription/models/speech_jobs.h"
