// Encoril is built by a later change; this unit keeps the target in the build.
