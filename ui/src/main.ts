import { mount } from 'svelte';
import App from './App.svelte';
import './lib/frame/tokens.css';

mount(App, { target: document.getElementById('app')! });
