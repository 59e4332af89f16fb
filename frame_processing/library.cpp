// libPellux.so: the exports and everything behind them come whole from
// pellux_core; the channel slots, the clamp table and the copy choice are
// built when the library is loaded.
