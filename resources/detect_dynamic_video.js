// Embedded under its name for the program's script injection; it is empty,
// and nothing injects it: web videos are found by the client handler from
// the addresses pages request.
