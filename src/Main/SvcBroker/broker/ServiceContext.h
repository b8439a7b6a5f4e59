// The opening lines every logged COM method writes: a line of 52 "=" signs,
// "Processing <method>", and the service context (calling thread and object).
// Any thread; the lines go through the module's logger.
#pragma once

#include <cstdint>

// The object's address as the log shows it: its low 32 bits, so that a
// 64-bit address never reaches a 32-bit format argument whole.
uint32_t GetObjectLogId(const void* object);

// INFO "====...", INFO "Processing <method>", DEBUG "Service context:
// ThreadId [%d], Object [%08X]". `method` is a plain name, never a format.
void LogServiceCall(const char* method, const void* object);

// The DEBUG context line alone, for methods that log their own opening text.
void LogServiceContext(const void* object);
