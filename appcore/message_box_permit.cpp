/*
 * Creates the permit with its single unit free, so the first taker gets it without waiting.
 */
#include "appcore/message_box_permit.h"

QSemaphore sem(1);
