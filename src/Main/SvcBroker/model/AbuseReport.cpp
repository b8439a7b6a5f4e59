/*
 * Replaces all four reasons in one call and leaves the message alone.
 */
#include "model/AbuseReport.h"

void CAbuseReport::SetFlags(bool adult, bool offensive, bool copyright, bool other) {
  Adult = adult;
  Offensive = offensive;
  Copyright = copyright;
  Other = other;
}
