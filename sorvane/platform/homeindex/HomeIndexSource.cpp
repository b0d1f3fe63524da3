/*
 * Holds the out-of-line default destructor of HomeIndexSource.
 */
#include "HomeIndexSource.h"

HomeIndexSource::~HomeIndexSource() = default;
