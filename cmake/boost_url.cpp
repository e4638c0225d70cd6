// Boost.URL compiled from its header-only source, for builds whose standard library differs from
// the one the system's Boost.URL archive was built with.
#include <boost/url/src.hpp>
