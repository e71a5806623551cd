# Every HTTP exchange of the core goes through libcurl (net/Http).
find_package(CURL REQUIRED)
target_link_libraries(vesk_core PUBLIC CURL::libcurl)
