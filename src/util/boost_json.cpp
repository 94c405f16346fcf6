// The one translation unit that compiles Boost.JSON's implementation; every
// other file includes only its headers.
#include <boost/json/src.hpp>
