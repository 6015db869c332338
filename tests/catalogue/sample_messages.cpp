// Sample code for the catalogue check's own test: its messages have no entry in the catalogue.
#include "translation.h"

const char* Sample() { return Translate("A message the catalogue does not have."); }
