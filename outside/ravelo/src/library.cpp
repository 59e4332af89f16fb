// libRavelo.so: the exported calls and everything behind them come whole
// from ravelo_core (player_api.cpp holds the exports).
