// The `Partner` value of the user's settings: the site the installation came
// from. The profile carries it to the service as its income field, and the
// ad client names it as the site of every ad request. Any thread.
#pragma once

#include <string>

// Opens HKCU "SOFTWARE\Zembla Player", creating it when it is missing, and
// stores `Partner` into `partner` ("ZB" when the value is missing). False,
// with `partner` untouched, when the key neither opens nor can be created.
bool ReadPartner(std::string& partner);
