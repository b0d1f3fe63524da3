// The precompiled Qt headers every fuzz target shares.
