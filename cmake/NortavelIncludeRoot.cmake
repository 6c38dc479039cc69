# Gives a library an include root of its own in the build tree that holds nothing but a link to
# the library's folder, under the folder's name. Code includes "store/countdown_store.h" as
# usual, but only code that links the store's library finds it: a library that includes a
# header of a layer it does not link fails to compile.
function(nortavel_include_root target folder)
    get_filename_component(name "${folder}" NAME)
    set(root "${PROJECT_BINARY_DIR}/include-roots/${target}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
