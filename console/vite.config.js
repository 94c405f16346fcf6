import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const srcDir = fileURLToPath(new URL('./src/', import.meta.url))
const viewsDir = fileURLToPath(new URL('./src/views/', import.meta.url))
const utilsFile = fileURLToPath(new URL('./src/utils.js', import.meta.url))

// The chart library and its helpers stay with the traffic page, the only page that draws a chart.
const chartLibrary = /[\\/]node_modules[\\/](echarts|zrender|tslib)[\\/]/

// Decides the file every module lands in, so the served layout is fixed: the shell and every
// library the shell installs go into the entry ("index"), each page into its own file named after
// the page, the two formatters into "utils".
function chunkFor(id) {
  const path = id.split('?')[0]
  if (path === utilsFile) return 'utils'
  if (path.startsWith(viewsDir)) return undefined
  if (chartLibrary.test(path)) return undefined
  if (path.includes('/node_modules/') || path.startsWith(srcDir) || id.startsWith('\0') || path.includes('vite/')) {
    return 'index'
  }
  return undefined
}

export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        manualChunks: chunkFor,
      },
    },
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.js'],
  },
})
