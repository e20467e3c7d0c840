#include "src/dynamic/encoder.h"

void encoder_thread_probe_support(Pool_Task*) {}
