find_package(Qt5 5.15 REQUIRED COMPONENTS Test)

# lorvanta_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABEL <unit|integration|e2e>
#                   [XVFB] [SERIAL] [TIMEOUT <seconds>])
# Builds one Qt Test executable and registers it with CTest, headless.
function(lorvanta_add_test)
    cmake_parse_arguments(T "XVFB;SERIAL" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test lorvanta_options lorvanta_test_support ${T_LIBS})
    if(T_XVFB)
        add_test(NAME ${T_NAME} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${T_NAME}>)
        set(qpa "QT_QPA_PLATFORM=xcb")
        set(T_SERIAL ON)
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
        set(qpa "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    # Every test gets a private runtime directory so sockets and simulated state never collide.
    set(runtime "${CMAKE_BINARY_DIR}/test-runtime/${T_NAME}")
    file(MAKE_DIRECTORY "${runtime}")
    file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS ${T_LABEL}
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${qpa};XDG_RUNTIME_DIR=${runtime};TMPDIR=${runtime};LORVANTA_PLATFORM=sim;LORVANTA_SERVICE_BINARY=$<TARGET_FILE:LorvantaService>;QT_LOGGING_RULES=lorvanta.*.debug=true")
    if(T_SERIAL)
        set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(T_XVFB AND LORVANTA_SANITIZE)
        # On an X server the process loads the system's X, GL and D-Bus libraries, which keep one-time allocations
        # that the fast unwinder cannot attribute (no frame pointers; the GL driver is unloaded before the check)
        # and the slow unwinder makes these tests run for many minutes. Memory errors and undefined behaviour are
        # still checked; our classes' leaks are checked by their offscreen tests.
        set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1")
    endif()
endfunction()
